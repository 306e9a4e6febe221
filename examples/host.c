/* A small host of the library: uses only the public header. */
#include <dirent.h>
#include <pthread.h>
#include <qvutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The node is embedded in the record, so the loop in main can cast a DListNode pointer straight
   back to a Clip pointer. That holds only while node sits at offset 0. The records in main live on
   its stack and must outlive their time on the list. */
typedef struct Clip {
  DListNode node; /* first: the list links the record by its address */
  const char* name;
} Clip;

/* arg points at a counter owned by main, so main has to wait for this thread before that variable
   goes away. The 42 is the exit code main reads back later. */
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

/* Adds every file below `dir` to the archive, under `rel`. */
static int add_folder(AxfWriter* w, const char* dir, const char* rel) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int rc = 0;
  struct dirent* e;
  /* The first non-zero result ends the loop and is handed up through each level of the recursion,
     while closedir still runs on the way out. */
  while (rc == 0 && (e = readdir(d)) != NULL) {
    /* Without this test "." would make the folder recurse into itself and ".." would climb out of
       it. */
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    char path[4096], arc[4096];
    struct stat st;
    snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    /* main passes an empty rel, so the top level yields "/notes.txt" and "/reel1", and the call
       for that folder yields "/reel1/clip.mxf". */
    snprintf(arc, sizeof arc, "%s/%s", rel, e->d_name);
    if (stat(path, &st) != 0) continue;
    rc = S_ISDIR(st.st_mode) ? add_folder(w, path, arc) : axf_writer_add_file_path(w, path, arc, NULL);
  }
  closedir(d);
  return rc;
}

static int32_t print_entry(void* context, const AxfEntryInfo* e) {
  (void)context;
  printf("  %-7s %-22s %6llu bytes at offset %llu\n", axf_entry_type_name((int)e->type), e->path,
         (unsigned long long)e->size, (unsigned long long)e->payload_offset);
  return 0;
}

static void write_file(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  if (f) {
    fputs(text, f);
    fclose(f);
  }
}

int main(void) {
  puts("lists:");
  DList clips;
  Clip a = {{0}, "intro.mov"}, b = {{0}, "main.mxf"}, c = {{0}, "credits.mov"};
  d_ListInit(&clips);
  d_ListInitNode(&a.node);
  d_ListInitNode(&b.node);
  d_ListInitNode(&c.node);
  /* The two tail calls give intro, credits; the insert then puts b behind a, so the walk prints
     intro.mov, main.mxf, credits.mov. */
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
  /* The literal has 21 characters before its terminator, so the index runs 0 to 20 and no zero
     byte gets into text. The 8192 bytes end mid-pattern and unterminated, which is why sizes are
     passed along instead of relying on strlen. */
  for (size_t i = 0; i < sizeof text; i++) text[i] = "timecode 01:00:00:00 "[i % 21];
  uint32_t bound = qvOSCalcCompressedLen((int32_t)sizeof text);
  unsigned char packed[16384];
  int64_t packed_len = qvOSCompress(text, sizeof text, packed, bound);
  char back[sizeof text];
  int64_t back_len = qvOSUncompress(packed, (uint64_t)packed_len, back, sizeof back);
  printf("  %zu bytes -> %lld compressed -> %lld restored, %s\n", sizeof text, (long long)packed_len,
         (long long)back_len, memcmp(text, back, sizeof text) == 0 ? "identical" : "DIFFERENT");
  /* This reuses back as its output, so it has to come after the comparison above. */
  printf("  truncated stream: %lld\n", (long long)qvOSUncompress(packed, (uint64_t)packed_len / 2, back, sizeof back));

  puts("events:");
  void* ev = qvOSCreateEvent(NULL, 0, 0, "example-ready");
  pthread_t t;
  pthread_create(&t, NULL, waiter, ev);
  printf("  main thread: setting the event\n");
  qvOSSetEvent(ev);
  /* The waiter uses the same event handle, so it must have finished before the handle is closed. */
  pthread_join(t, NULL);
  qvOSCloseEvent(ev);

  puts("threads and clocks:");
  volatile uint32_t counter = 0;
  int64_t start = qvOSGetMs();
  uint32_t tid = 0;
  /* Created suspended, the worker cannot touch the counter until it is resumed, so the next line
     prints 0. */
  void* th = qvOSCreateThread(NULL, 0, worker, (void*)&counter, QV_CREATE_SUSPENDED, &tid, "worker");
  printf("  thread %u created suspended; counter %u\n", tid, counter);
  qvOSResumeThread(th);
  qvOSWaitForEvent(th, QV_INFINITE); /* a thread handle is signalled when it ends */
  /* Read only after the wait, when worker has returned: code becomes 42 and counter stands at
     1000. */
  uint32_t code = 0;
  qvOSGetExitCodeThread(th, &code);
  qvOSCloseThread(th, NULL);
  printf("  thread ended with code %u; counter %u; %lld ms elapsed\n", code, counter, (long long)(qvOSGetMs() - start));
  char date[30], time[20];
  qvOSGetDateTimeString(date, time, QV_DATE_ISO_MILLI | QV_DATE_UTC);
  printf("  now (UTC): %s%s\n", date, time);
  puts("configuration:");
  /* The first use of the process-wide configuration opens (or makes) config.xml. */
  uint32_t port = 0;
  if (qvCFGValueDword(QVCFG_PROCESS, "HBX\\NetServer", "HTTPPort", &port, 0) == 0) printf("  HTTPPort %u\n", port);
  char greeting[QVCFG_MAX_TEXT] = "hello from the example host";
  uint32_t len = 0;
  qvCFGValueString(QVCFG_PROCESS, "Example\\Host", "Greeting", greeting, &len, 1);
  /* Emptied so that the text printed below comes from the configuration and not from what the
     buffer still held. */
  greeting[0] = '\0';
  if (qvCFGValueString(QVCFG_PROCESS, "Example\\Host", "Greeting", greeting, &len, 0) == 0)
    printf("  Greeting \"%s\"\n", greeting);
  printf("  saved: %s\n", qvCFGSave(QVCFG_PROCESS, NULL, 0) == 0 ? "yes" : "no");

  puts("AXF archive:");
  char folder[] = "/tmp/qvutil_example_XXXXXX";
  if (mkdtemp(folder)) {
    char p[4096], archive[4096];
    snprintf(p, sizeof p, "%s/reel1", folder);
    /* The folder must exist first, because fopen in write_file creates a file but no missing
       folder. */
    mkdir(p, 0777);
    snprintf(p, sizeof p, "%s/reel1/clip.mxf", folder);
    write_file(p, "not really video");
    snprintf(p, sizeof p, "%s/notes.txt", folder);
    write_file(p, "shot list\n");
    /* The archive lies beside the folder, not in it, so add_folder does not meet the archive it is
       writing. */
    snprintf(archive, sizeof archive, "%s.axf", folder);
    AxfWriter* w = axf_writer_open(archive);
    int added = w ? add_folder(w, folder, "") : -1;
    if (added != 0 && w) printf("  add failed: %s\n", axf_writer_last_error(w));
    /* The writer is closed after a failed add too; "ok" needs both results to be 0. */
    int closed = axf_writer_close(w);
    printf("  wrote %s: %s\n", archive, added == 0 && closed == 0 ? "ok" : "FAILED");
    AxfReader* r = axf_open(archive);
    if (r) {
      printf("  %llu entries:\n", (unsigned long long)axf_get_count(r));
      axf_list(r, print_entry, NULL);
      axf_close(r);
    }
    /* The single quotes hold because both paths consist of the fixed template and the characters
       mkdtemp fills in, none of which is a quote. */
    snprintf(p, sizeof p, "rm -rf '%s' '%s'", folder, archive);
    if (system(p) != 0) puts("  could not clean up");
  }
  puts("files:");
  char dir[4096], src[4200], dst[4200];
  qvOSGetTempPath(sizeof dir, dir);
  /* No slash is put between the two parts, so dir has to end in one. The process id keeps hosts
     running at the same time from sharing a file. */
  snprintf(src, sizeof src, "%sqvutil-example-%d.txt", dir, (int)getpid());
  snprintf(dst, sizeof dst, "%s.part", src);
  int64_t out = qvOSCreateFile(src, QV_GENERIC_WRITE, 0, NULL, QV_CREATE_ALWAYS, 0, -1);
  /* "REEL-07 " fills bytes 0 to 7, so the 11 bytes from offset 8 are "01:00:00:00". Changing the
     text before the timecode means changing the offset in the range below. */
  const char* reel = "REEL-07 01:00:00:00 interview take 3, camera B";
  uint32_t moved = 0;
  qvOSWriteFile(out, reel, (uint32_t)strlen(reel), &moved, NULL);
  qvOSCloseFile(out);
  /* Copy bytes 8-18 of the file: the range parameters select them, and the
   * handle sees them as a file of its own. */
  char ranged[4300];
  snprintf(ranged, sizeof ranged, "%s?qvosfileoffset=8&qvosfilelength=11", src);
  int64_t in = qvOSCreateFile(ranged, QV_GENERIC_READ, QV_FILE_SHARE_READ, NULL, QV_OPEN_EXISTING, 0, -1);
  out = qvOSCreateFile(dst, QV_GENERIC_WRITE, 0, NULL, QV_CREATE_ALWAYS, 0, -1);
  uint64_t range_size = 0;
  qvOSGetFileSizeEx(in, &range_size);
  char chunk[4];
  /* With a 4-byte chunk the 11 bytes pass as 4, 4 and 3; a successful read that moves 0 bytes then
     ends the loop. The write takes moved by value as its length before overwriting it with its own
     count. */
  while (qvOSReadFile(in, chunk, sizeof chunk, &moved, NULL) && moved > 0)
    qvOSWriteFile(out, chunk, moved, &moved, NULL);
  qvOSCloseFile(in);
  qvOSCloseFile(out);
  in = qvOSCreateFile(dst, QV_GENERIC_READ, QV_FILE_SHARE_READ, NULL, QV_OPEN_EXISTING, 0, -1);
  char copied[32] = {0};
  /* One byte is held back so that the zero-filled buffer stays terminated. */
  qvOSReadFile(in, copied, sizeof copied - 1, &moved, NULL);
  qvOSCloseFile(in);
  printf("  range of %llu bytes copied: \"%s\"\n", (unsigned long long)range_size, copied);
  qvOSDeleteFile(src);
  qvOSDeleteFile(dst);

  puts("error log file:");
  char log_dir[] = "/tmp/qvutil-example-XXXXXX";
  if (mkdtemp(log_dir) != NULL) {
    char name[300], path[261] = "";
    snprintf(name, sizeof name, "%s/host.log", log_dir);
    ErrLogSetMode(0, name); /* open a time-stamped log now and turn logging on */
    ErrOut("\nexample: %d clips found", 3);
    ErrOut(" (continued within 100 ms)");
    ErrOut("\nexample: %s", "a line feed first always starts a new numbered line");
    /* The log's name carries a time stamp and so differs from name; the real one is needed to read
       and remove the file. */
    ErrLogGetName(path, 0);
    ErrLogClose(); /* the closing line, then the file is closed */
    /* Opened after the close so that the closing line is printed too. */
    FILE* log = fopen(path, "r");
    char line[512];
    while (log != NULL && fgets(line, sizeof line, log) != NULL) printf("  | %s", line);
    if (log != NULL) fclose(log);
    /* rmdir removes only an empty folder, so the log file goes first. */
    remove(path);
    rmdir(log_dir);
  }
  return 0;
}
