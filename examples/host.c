/* A small host of the library: uses only the public header. */
#include <pthread.h>
#include <qvutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct Clip {
  DListNode node; /* first: the list links the record by its address */
  const char* name;
} Clip;

static uint32_t worker(void* arg) {
  volatile uint32_t* counter = (volatile uint32_t*)arg;
  for (int i = 0; i < 1000; i++) qvOSInterlockedIncrement(counter);
  return 42;
}

static void* waiter(void* ev) {
  uint32_t rc = qvOSWaitForEvent(ev, 5000);
  printf("  waiter thread: event %s\n", rc == QV_WAIT_OBJECT_0 ? "signalled" : "timed out");
  return NULL;
}

int main(void) {
  puts("lists:");
  DList clips;
  Clip a = {{0}, "intro.mov"}, b = {{0}, "main.mxf"}, c = {{0}, "credits.mov"};
  d_ListInit(&clips);
  d_ListInitNode(&a.node);
  d_ListInitNode(&b.node);
  d_ListInitNode(&c.node);
  d_ListAddTail(&clips, &a.node);
  d_ListAddTail(&clips, &c.node);
  d_ListInsert(&clips, &a.node, &b.node); /* after intro */
  for (DListNode* n = d_ListHead(&clips); n; n = d_ListNext(n)) printf("  %s\n", ((Clip*)n)->name);
  printf("  count %u\n", d_ListCount(&clips));
  d_ListClose(&clips);

  puts("tracked allocation:");
  void* frame = _hbxAlloc(1920 * 1080 * 2, "frame buffer");
  void* left = _hbxFixedAlloc(4096, "left for the unload sweep");
  printf("  frame %s, fixed block %s\n", frame ? "allocated" : "failed", left ? "allocated" : "failed");
  _hbxFree(&frame);
  printf("  frame after _hbxFree: %p (the fixed block is freed when the library unloads)\n", frame);

  puts("compression:");
  char text[8192];
  for (size_t i = 0; i < sizeof text; i++) text[i] = "timecode 01:00:00:00 "[i % 21];
  uint32_t bound = qvOSCalcCompressedLen((int32_t)sizeof text);
  unsigned char packed[16384];
  int64_t packed_len = qvOSCompress(text, sizeof text, packed, bound);
  char back[sizeof text];
  int64_t back_len = qvOSUncompress(packed, (uint64_t)packed_len, back, sizeof back);
  printf("  %zu bytes -> %lld compressed -> %lld restored, %s\n", sizeof text, (long long)packed_len,
         (long long)back_len, memcmp(text, back, sizeof text) == 0 ? "identical" : "DIFFERENT");
  printf("  truncated stream: %lld\n", (long long)qvOSUncompress(packed, (uint64_t)packed_len / 2, back, sizeof back));

  puts("events:");
  void* ev = qvOSCreateEvent(NULL, 0, 0, "example-ready");
  pthread_t t;
  pthread_create(&t, NULL, waiter, ev);
  printf("  main thread: setting the event\n");
  qvOSSetEvent(ev);
  pthread_join(t, NULL);
  qvOSCloseEvent(ev);

  puts("threads and clocks:");
  volatile uint32_t counter = 0;
  int64_t start = qvOSGetMs();
  uint32_t tid = 0;
  void* th = qvOSCreateThread(NULL, 0, worker, (void*)&counter, QV_CREATE_SUSPENDED, &tid, "worker");
  printf("  thread %u created suspended; counter %u\n", tid, counter);
  qvOSResumeThread(th);
  qvOSWaitForEvent(th, QV_INFINITE); /* a thread handle is signalled when it ends */
  uint32_t code = 0;
  qvOSGetExitCodeThread(th, &code);
  qvOSCloseThread(th, NULL);
  printf("  thread ended with code %u; counter %u; %lld ms elapsed\n", code, counter, (long long)(qvOSGetMs() - start));
  char date[30], time[20];
  qvOSGetDateTimeString(date, time, QV_DATE_ISO_MILLI | QV_DATE_UTC);
  printf("  now (UTC): %s%s\n", date, time);

  puts("error log file:");
  char dir[] = "/tmp/qvutil-example-XXXXXX";
  if (mkdtemp(dir) != NULL) {
    char name[300], path[261] = "";
    snprintf(name, sizeof name, "%s/host.log", dir);
    ErrLogSetMode(0, name); /* open a time-stamped log now and turn logging on */
    ErrOut("\nexample: %d clips found", 3);
    ErrOut(" (continued within 100 ms)");
    ErrOut("\nexample: %s", "a line feed first always starts a new numbered line");
    ErrLogGetName(path, 0);
    ErrLogClose(); /* the closing line, then the file is closed */
    FILE* log = fopen(path, "r");
    char line[512];
    while (log != NULL && fgets(line, sizeof line, log) != NULL) printf("  | %s", line);
    if (log != NULL) fclose(log);
    remove(path);
    rmdir(dir);
  }
  return 0;
}
