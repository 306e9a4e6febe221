// Loopback test servers: see harness.h.
#include "servers/harness.h"

#include <curl/curl.h>
// A private copy of the tokenizer: the library's own is under test.
#define JSMN_STATIC
#include <fcntl.h>
#include <jsmn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

// Read anew at each start, so variables set by setenv later on, such as the CA bundles of
// MakeTestCa, reach the children too.
extern char** environ;

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Plain storage, filled before main: TMPDIR as the process found it (tests
// point TMPDIR at folders of their own that vanish when they end), the
// harness's folder and the process that owns it.
char g_tmp_root[4096];
// Empty until BaseDir has made the folder; CleanUpAtExit removes nothing while the first byte is
// zero.
char g_base_dir[4096];
// Compared with getpid() at exit, so that a forked copy of the process leaves servers and folder
// alone. BaseDir fills it in if it is still 0.
pid_t g_owner = 0;

__attribute__((constructor)) void RememberTmpRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::snprintf(g_tmp_root, sizeof g_tmp_root, "%s", tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
  g_owner = getpid();
}

// Process groups of the servers still running, killed at exit in case a
// Server object was never destroyed.
struct LiveGroups {
  // Guards pids, as servers may be started and stopped from several threads.
  std::mutex mu;
  std::set<pid_t> pids;
};
LiveGroups& Live() {
  static auto* live = new LiveGroups;  // never destroyed: used from atexit
  return *live;
}
void Register(pid_t pid) {
  std::lock_guard<std::mutex> lock(Live().mu);
  Live().pids.insert(pid);
}
// To be called once the leader is reaped. A number left in the set could by exit time belong to a
// foreign process group, which CleanUpAtExit would then kill.
void Unregister(pid_t pid) {
  std::lock_guard<std::mutex> lock(Live().mu);
  Live().pids.erase(pid);
}

// Takes the set out under the lock and kills without holding it. The folder goes last, when the
// servers that write into it are dead, and a failure to remove it lands in ec instead of throwing
// out of an exit handler.
void CleanUpAtExit() {
  if (getpid() != g_owner) return;  // a forked child must not take its parent's servers
  std::set<pid_t> pids;
  {
    std::lock_guard<std::mutex> lock(Live().mu);
    pids.swap(Live().pids);
  }
  for (pid_t pid : pids) {
    // The negative number addresses the whole group. Spawn makes each child the leader of its own
    // group, so pid and group id are the same.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::error_code ec;
  if (g_base_dir[0] != '\0') fs::remove_all(g_base_dir, ec);
}

// Makes the folder on the first call and returns the same path afterwards. If the initializer
// throws, the static stays unset and the next call tries again.
const std::string& BaseDir() {
  static const std::string dir = [] {
    std::string pattern = std::string(g_tmp_root) + "/qvtest-servers-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || pattern.size() >= sizeof g_base_dir) {
      throw std::runtime_error("test servers: cannot make a folder in " + std::string(g_tmp_root) + ": " +
                               std::strerror(errno));
    }
    // The exit handler needs this plain copy. It is registered before the initializer of dir ends,
    // so at exit the string dir is destroyed first and the handler runs after it.
    std::snprintf(g_base_dir, sizeof g_base_dir, "%s", pattern.c_str());
    if (g_owner == 0) g_owner = getpid();
    std::atexit(CleanUpAtExit);
    return pattern;
  }();
  return dir;
}

// Searches the PATH of this process, not one given in a spec's environment, and then three sbin
// folders that a normal user's PATH may lack. A name with a slash is returned unchecked; if it
// cannot be run, Spawn reports the error of execve.
std::string FindExecutable(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/local/sbin:/usr/sbin:/sbin";
  std::stringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    // A shell would take an empty entry for the current folder; here it is skipped.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    struct stat st {};
    // The test for a regular file is needed because folders pass access(X_OK) as well.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  throw std::runtime_error("test servers: cannot find the program '" + name +
                           "' in PATH (scripts/install-deps.sh installs what the tests need)");
}

// Builds the child's environment: what this process has, less the names that env sets, then the
// pairs of env. Dropping the old entry matters, since with two entries of one name it depends on
// the program which one it sees.
std::vector<std::string> MergedEnvironment(const EnvPairs& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& kv) {
      // The character after the name must be '=', so a new value for PATH leaves an entry such as
      // PATH_INFO=x in place.
      return entry.size() > kv.first.size() && entry.substr(0, kv.first.size()) == kv.first &&
             entry[kv.first.size()] == '=';
    });
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged.
// execve finds the end of the list by the null pointer.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Descriptors for the child's standard streams; -1 leaves that stream as this process has it.
// Spawn does not close them in the parent, so the caller must.
struct ChildIo {
  int in = -1;
  int out = -1;
  int err = -1;
};

// fork + execve without a shell. The child gets a process group of its own
// (so that Stop reaches whatever it starts) and dies with the thread that
// started it. Everything the child needs is prepared before fork: only
// async-signal-safe calls run between fork and exec.
pid_t Spawn(std::vector<std::string> argv, const EnvPairs& env, const std::string& cwd, ChildIo io) {
  if (argv.empty()) throw std::invalid_argument("test servers: empty command line");
  std::string exe = FindExecutable(argv[0]);
  std::vector<std::string> envs = MergedEnvironment(env);
  std::vector<char*> c_argv = CStrings(argv);
  std::vector<char*> c_env = CStrings(envs);
  const char* c_cwd = cwd.empty() ? nullptr : cwd.c_str();

  // Tells a failed start from a good one. A successful execve closes the child's write end through
  // O_CLOEXEC and the parent reads end of file; a failed chdir or execve sends its errno through
  // the pipe.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("test servers: pipe: " + std::string(strerror(errno)));
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    throw std::runtime_error("test servers: fork: " + std::string(strerror(e)));
  }
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent died before the line above
    // Blocked and ignored signals survive execve. Without this reset a server started from a
    // thread that blocks SIGTERM would not react to Stop until the SIGKILL.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) sigaction(sig, &dfl, nullptr);
    // The copies made by dup2 do not carry the close-on-exec flag, so streams 0 to 2 stay open in
    // the program while the originals close.
    if (io.in >= 0) dup2(io.in, 0);
    if (io.out >= 0) dup2(io.out, 1);
    if (io.err >= 0) dup2(io.err, 2);
    // Descriptors other threads opened without O_CLOEXEC stay out of the child.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    int e = 0;
    if (c_cwd != nullptr && chdir(c_cwd) != 0) {
      e = errno;
    } else {
      execve(exe.c_str(), c_argv.data(), c_env.data());
      e = errno;
    }
    // Still possible here, as close_range above marks the descriptors for closing at exec and does
    // not close them at once.
    ssize_t ignored = write(report[1], &e, sizeof e);
    (void)ignored;
    // Unlike exit, _exit runs no atexit handlers and flushes no buffers copied from the parent.
    _exit(127);
  }
  setpgid(pid, pid);  // also from here, so that the group exists before any kill
  // Has to happen before the read: while the parent holds a write end itself, end of file would
  // not arrive and the read would hang.
  close(report[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // The child has sent its errno and is about to leave with 127. It is reaped here, so a caller
  // that gets the exception has no process to clean up.
  if (got > 0) {
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("test servers: cannot run " + exe + ": " + strerror(child_errno));
  }
  return pid;
}

// Whether the child has ended, without reaping it: while it is a zombie its
// process group id cannot be handed to another process.
bool HasExited(pid_t pid) {
  // Zeroed because waitid with WNOHANG also returns 0 while the child is still running; an si_pid
  // of 0 then tells the two apart. ECHILD means there is no such child left to wait for, which
  // counts as ended.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

// Kills what is left of the group, then reaps the leader (it has ended or
// been sent SIGKILL, so the wait is bounded).
int KillGroupAndReap(pid_t pid) {
  // The order matters: until the leader is reaped its number stays taken, so this signal cannot
  // hit a stranger. If the leader has already ended, its own exit status is kept and the signal
  // strikes what it left behind.
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// Follows the shell: a program killed by a signal gets 128 plus its number, so SIGKILL (9) reads
// as 137.
int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Binds to port 0 so that the kernel picks a free port, reads the number back and closes the
// socket again. Nothing holds the port from then until the server binds it, which is why
// StartServer is ready to try again with another.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("test servers: socket: " + std::string(strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int e = errno;
    close(fd);
    throw std::runtime_error("test servers: no free loopback port: " + std::string(strerror(e)));
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// Returns at most the last max_bytes of the file, and an empty string when it cannot be opened.
// With 10000 bytes and a limit of 4000 it reads from offset 6000, so the text may start in the
// middle of a line; a file of 300 bytes is read whole.
std::string ReadTail(const std::string& path, size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  std::streamoff from =
      size > static_cast<std::streamoff>(max_bytes) ? size - static_cast<std::streamoff>(max_bytes) : 0;
  in.seekg(from);
  std::string out(static_cast<size_t>(size - from), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushed before the test, so that a full disk is noticed here; an error in the destructor would
  // be lost.
  if (!out.flush()) throw std::runtime_error("test servers: cannot write " + path);
}

// ---- HTTP over libcurl ----

struct RequestOptions {
  std::string method = "GET";
  std::string url;
  // Sent with whatever method is set, GET included, if it is not empty; HEAD leaves it out.
  std::string body;
  std::vector<std::string> headers;
  milliseconds timeout{30000};
  std::string ca_file;
  std::string resolve;  // "host:port:address", for the wrong-host probe
};

// libcurl may deliver the body in many pieces, without a terminating zero. It aborts the transfer
// when the result differs from size * count.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Called by libcurl once for each header line, the status line and the closing blank line
// included. The status line empties the list, so what stays is the headers of the last answer. The
// blank line has no colon and is dropped; repeated headers each keep their own entry.
size_t AppendHeader(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    response->headers.clear();  // an interim answer (100 Continue) came before
    return size * count;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// Sends one request and reports transport trouble in response.error instead of throwing. Without
// an answer the status is 0; when the transfer breaks off after the status line, status and error
// are both set.
HttpResponse Perform(const RequestOptions& o) {
  HttpResponse response;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    response.error = "curl_easy_init failed";
    return response;
  }
  char error[CURL_ERROR_SIZE] = "";
  curl_slist* headers = nullptr;
  for (const std::string& h : o.headers) headers = curl_slist_append(headers, h.c_str());
  curl_slist* resolve = o.resolve.empty() ? nullptr : curl_slist_append(nullptr, o.resolve.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, o.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its timeouts, which does not go with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // tests send odd paths on purpose
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");    // loopback only, whatever the environment says
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (resolve != nullptr) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  // CURLOPT_NOBODY makes libcurl expect no body. With HEAD as a mere custom method it would wait
  // for the bytes that Content-Length announces.
  if (o.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (o.method != "GET" || !o.body.empty()) {
    if (!o.body.empty() || o.method == "POST" || o.method == "PUT") {
      // The size is given because the body may contain zero bytes. POST and PUT take this path
      // even when empty, which gives them a body of length 0.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, o.body.data());
    }
    // Changes the verb alone. CURLOPT_POSTFIELDS has set the request up as a POST, and this turns
    // it into PUT, or DELETE with a body.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, o.method.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  // Read even after a failure, as Answers counts a status that came before a timeout.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  if (rc != CURLE_OK) {
    response.error = std::string(curl_easy_strerror(rc)) + (error[0] != '\0' ? std::string(": ") + error : "");
  }
  // libcurl keeps pointers to the two lists and does not copy them, so they are freed after the
  // handle.
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  return response;
}

// One readiness probe: true when the server gave any HTTP answer.
// True when a process of the server's group (the server runs in a group of
// its own) holds a listening socket on the port. An answer alone does not
// tell: between picking a free port and binding it, another test's server
// may have taken the port, and then it is that server which answers.
bool GroupListensOn(pid_t group, int port) {
  // Works in two steps: collect the inodes of the listening sockets on this port, then look for
  // one of them among the open descriptors of the group. The whole group is searched because the
  // listener may be a child of the program that was started.
  std::set<std::string> inodes;
  char want[8];
  // The kernel's tables give ports as four hex digits: 8080 becomes ":1F90", which matches the end
  // of a local address such as "0100007F:1F90". The address part is not compared.
  std::snprintf(want, sizeof want, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // 0A is the code for a listening socket; connections that use the same port have other
      // codes.
      if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0)
        inodes.insert("socket:[" + inode + "]");
    }
  }
  if (inodes.empty()) return false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Names made of digits are processes; /proc holds other entries as well.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    // The program's name stands in parentheses and may contain some itself, hence the search from
    // the right. In "42 (node) S 7 42" the rest yields state S, parent 7 and group 42.
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 1));
    std::string state_field;
    long parent = 0, pgrp = 0;
    rest >> state_field >> parent >> pgrp;
    if (pgrp != group) continue;
    // Each link to a socket reads like "socket:[12345]", the form stored in inodes. A descriptor
    // folder that cannot be opened gives an empty loop, and a link that vanishes meanwhile is
    // passed over.
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", ec)) {
      std::error_code link_ec;
      const fs::path target = fs::read_symlink(fd.path(), link_ec);
      if (!link_ec && inodes.count(target.string()) != 0) return true;
    }
  }
  return false;
}

// Sends one probe with the CA and host name that fit the server's certificate. A status of 404 or
// 500 counts as an answer too; a refused connection or a failed TLS handshake leaves the status at
// 0.
bool Answers(const ServerSpec& spec, int port, milliseconds timeout) {
  const TestCa& ca = EnsureTestCa();
  RequestOptions o;
  o.timeout = timeout;
  o.ca_file = ca.ca_file;
  std::string authority = "127.0.0.1:" + std::to_string(port);
  if (spec.https) {
    authority = "localhost:" + std::to_string(port);
    if (spec.cert == TlsCert::kUntrusted) o.ca_file = ca.untrusted_ca_file;
    if (spec.cert == TlsCert::kWrongHost) {
      authority = ca.wrong_host_name + ":" + std::to_string(port);
      o.resolve = authority + ":127.0.0.1";
    }
  }
  o.url = (spec.https ? "https://" : "http://") + authority + spec.probe_path;
  return Perform(o).status > 0;
}

// Compares names without regard to case and returns the first match. A missing header and one with
// an empty value both give "".
std::string FindHeader(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.c_str(), name.c_str(), key.size()) == 0) return value;
  }
  return "";
}

// ---- the fault server's JSON log ----

void AppendUtf8(std::string& out, uint32_t cp) {
  // The ranges decide the length: one byte below 0x80, two below 0x800, three below 0x10000, else
  // four. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// jsmn leaves string escapes as they are.
std::string JsonText(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is copied as it is.
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    char c = raw[++i];
    switch (c) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // Reads four hex digits at the given index, or gives -1 when fewer characters are left;
        // the caller then returns the text decoded so far.
        auto hex4 = [&](size_t at) -> long {
          if (at + 4 > raw.size()) return -1;
          return std::strtol(std::string(raw.substr(at, 4)).c_str(), nullptr, 16);
        };
        long cp = hex4(i + 1);
        if (cp < 0) return out;
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && raw.substr(i + 1, 2) == "\\u") {
          long low = hex4(i + 3);
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            // Passes over the backslash, the u and four digits of the second escape, which would
            // otherwise be decoded again.
            i += 6;
          }
        }
        AppendUtf8(out, static_cast<uint32_t>(cp));
        break;
      }
      default:
        out += c;  // \" \\ \/
    }
  }
  return out;
}

// The number of tokens of the value at t, itself included.
int Skip(const std::vector<jsmntok_t>& t, int i) {
  // The result is an index, that of the first token after the value. jsmn lists tokens depth
  // first, and an object key has size 1, its value being its child. For {"a":[1,2]} the tokens are
  // object, key, array, 1 and 2, so Skip(t, 0) gives 5.
  int end = i + 1;
  for (int n = 0; n < t[i].size; ++n) end = Skip(t, end);
  return end;
}

// Parses in two passes: with no token array jsmn just counts, and the second pass fills an array
// of that size. The parser remembers its position, so it must be initialized again in between.
std::vector<LoggedRequest> ParseFaultLog(const std::string& js) {
  jsmn_parser parser;
  jsmn_init(&parser);
  int count = jsmn_parse(&parser, js.data(), js.size(), nullptr, 0);
  if (count < 1) throw std::runtime_error("fault server log: not JSON: " + js.substr(0, 200));
  std::vector<jsmntok_t> t(static_cast<size_t>(count));
  jsmn_init(&parser);
  jsmn_parse(&parser, js.data(), js.size(), t.data(), t.size());
  // The text of token i. For a string the range leaves out the quotes, and for a number it is the
  // digits as written.
  auto text = [&](int i) { return JsonText(std::string_view(js).substr(t[i].start, t[i].end - t[i].start)); };
  if (t[0].type != JSMN_ARRAY) throw std::runtime_error("fault server log: not a list");
  std::vector<LoggedRequest> out;
  int i = 1;
  for (int e = 0; e < t[0].size; ++e) {
    int entry = i;
    LoggedRequest r;
    int k = entry + 1;
    // An element that is not an object skips this loop and still adds an entry with default
    // values, so the result has as many entries as the list.
    for (int f = 0; f < t[entry].size && t[entry].type == JSMN_OBJECT; ++f) {
      std::string key = text(k);
      int v = k + 1;
      if (key == "method") r.method = text(v);
      if (key == "path") r.path = text(v);
      if (key == "query") r.query = text(v);
      if (key == "body_length") r.body_length = std::stoll(text(v));
      if (key == "time") r.time = std::stod(text(v));
      // A rule of null, recognized by its first letter, leaves the default of LoggedRequest in
      // place.
      if (key == "rule" && t[v].type == JSMN_PRIMITIVE && js[t[v].start] != 'n') r.rule = std::stoi(text(v));
      if (key == "headers" && t[v].type == JSMN_ARRAY) {
        // Headers come as a list of [name, value] pairs, which keeps their order and repeated
        // names. The name is a single token, so the value is at h + 2.
        int h = v + 1;
        for (int n = 0; n < t[v].size; ++n) {
          if (t[h].type == JSMN_ARRAY && t[h].size == 2) r.headers.emplace_back(text(h + 1), text(h + 2));
          h = Skip(t, h);
        }
      }
      // Goes past the whole value, however deeply nested, so unknown keys do no harm.
      k = Skip(t, v);
    }
    out.push_back(std::move(r));
    i = Skip(t, entry);
  }
  return out;
}

// Reads the log at the moment of failure; the callers reap or stop the process first, so that its
// last words are in the file.
[[noreturn]] void FailStart(const ServerSpec& spec, pid_t pid, int port, const std::string& what,
                            const std::string& log_file) {
  throw std::runtime_error("test server '" + spec.name + "' (pid " + std::to_string(pid) + ", port " +
                           std::to_string(port) + ") " + what + "; end of its log " + log_file + ":\n" +
                           ReadTail(log_file, 4000));
}

// Judges by the log, since exit codes do not tell a taken port from other failures. Node programs
// print the name of the error, others the text of the system.
bool PortClash(const std::string& log_tail) {
  return log_tail.find("Address already in use") != std::string::npos ||
         log_tail.find("EADDRINUSE") != std::string::npos;
}

std::string OpenSslError(const ProcessResult& r) { return r.timed_out ? "timed out" : r.err + r.out; }

void OpenSsl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = RunProgram(argv, std::chrono::seconds(30));
  // A run killed at the time limit ends up here too, with code 137.
  if (r.exit_code != 0) {
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    throw std::runtime_error("test CA: " + line + "failed: " + OpenSslError(r));
  }
}

// An EC P-256 key and a certificate signed by ca (or self-signed when ca is
// empty). EC keys are made in no time, unlike RSA ones.
void MakeCertificate(const std::string& dir, const std::string& stem, const std::string& subject,
                     const std::string& extensions, const std::string& ca_stem) {
  // The stem names the files: "server" gives server.key, server.pem, server.ext and server.csr.
  // The files of ca_stem must exist already, so a CA has to be made before the certificates it
  // signs.
  std::string key = dir + "/" + stem + ".key";
  std::string cert = dir + "/" + stem + ".pem";
  std::string ext = dir + "/" + stem + ".ext";
  if (ca_stem.empty()) {
    // The key is stored without a passphrase (-nodes), as a server started here has no terminal to
    // ask on. The parameter extensions is not used for a CA.
    OpenSsl({"req",      "-x509",
             "-newkey",  "ec",
             "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes",   "-keyout",
             key,        "-out",
             cert,       "-days",
             "30",       "-sha256",
             "-subj",    subject,
             "-addext",  "basicConstraints=critical,CA:TRUE",
             "-addext",  "keyUsage=critical,keyCertSign,cRLSign"});
    return;
  }
  std::string csr = dir + "/" + stem + ".csr";
  WriteFile(ext, extensions);
  OpenSsl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
           csr, "-subj", subject});
  // The extensions are passed in a file because openssl x509 does not take them over from the
  // request by default. The serial file is created at the first signing and counted up after that,
  // so certificates of one CA differ in serial number.
  OpenSsl({"x509", "-req", "-in", csr, "-CA", dir + "/" + ca_stem + ".pem", "-CAkey", dir + "/" + ca_stem + ".key",
           "-CAcreateserial", "-CAserial", dir + "/" + ca_stem + ".srl", "-days", "30", "-sha256", "-extfile", ext,
           "-out", cert});
}

TestCa MakeTestCa() {
  TestCa ca;
  ca.dir = BaseDir() + "/ca";
  fs::create_directories(ca.dir);
  const std::string leaf =
      "basicConstraints=critical,CA:FALSE\n"
      "keyUsage=critical,digitalSignature,keyEncipherment\n"
      "extendedKeyUsage=serverAuth\n"
      "subjectKeyIdentifier=hash\n"
      "authorityKeyIdentifier=keyid,issuer\n";
  // A wildcard stands for one label: *.localhost covers s3.localhost but not bucket.s3.localhost,
  // hence the separate entries for the deeper names.
  const std::string our_names =
      "subjectAltName=DNS:localhost,DNS:*.localhost,DNS:s3.localhost,DNS:*.s3.localhost,DNS:*.blob.localhost,"
      "IP:127.0.0.1\n";
  // The top-level name .invalid is reserved and does not resolve.
  ca.wrong_host_name = "wrong-host.invalid";
  MakeCertificate(ca.dir, "ca", "/CN=QVUtil test CA", "", "");
  MakeCertificate(ca.dir, "other-ca", "/CN=QVUtil untrusted test CA", "", "");
  MakeCertificate(ca.dir, "server", "/CN=localhost", leaf + our_names, "ca");
  // Has the same names as the server certificate and differs in its signer, so a client that
  // refuses it does so for lack of trust. The wrong-host one below is the reverse: a trusted
  // signer and a name that does not fit.
  MakeCertificate(ca.dir, "untrusted", "/CN=localhost", leaf + our_names, "other-ca");
  MakeCertificate(ca.dir, "wrong-host", "/CN=" + ca.wrong_host_name,
                  leaf + "subjectAltName=DNS:" + ca.wrong_host_name + "\n", "ca");
  ca.ca_file = ca.dir + "/ca.pem";
  ca.cert_file = ca.dir + "/server.pem";
  ca.key_file = ca.dir + "/server.key";
  ca.untrusted_ca_file = ca.dir + "/other-ca.pem";
  ca.untrusted_cert_file = ca.dir + "/untrusted.pem";
  ca.untrusted_key_file = ca.dir + "/untrusted.key";
  ca.wrong_host_cert_file = ca.dir + "/wrong-host.pem";
  ca.wrong_host_key_file = ca.dir + "/wrong-host.key";
  // Replaces values that are already set. Programs started later inherit these variables and so
  // accept the test CA without options of their own.
  for (const char* name : {"CURL_CA_BUNDLE", "AWS_CA_BUNDLE", "REQUESTS_CA_BUNDLE"}) {
    setenv(name, ca.ca_file.c_str(), 1);
  }
  return ca;
}

// The pair must match, since a server will not start with a key that does not belong to its
// certificate.
std::pair<std::string, std::string> CertAndKey(TlsCert cert) {
  const TestCa& ca = EnsureTestCa();
  switch (cert) {
    case TlsCert::kUntrusted:
      return {ca.untrusted_cert_file, ca.untrusted_key_file};
    case TlsCert::kWrongHost:
      return {ca.wrong_host_cert_file, ca.wrong_host_key_file};
    case TlsCert::kTrusted:
      break;
  }
  return {ca.cert_file, ca.key_file};
}

// Python servers: unbuffered output keeps the log in order, and no
// __pycache__ is written into the source tree.
const EnvPairs kPythonEnv = {{"PYTHONUNBUFFERED", "1"}, {"PYTHONDONTWRITEBYTECODE", "1"}};

ServerSpec PythonServerSpec(const std::string& name, bool https, const std::string& script,
                            const std::vector<std::string>& args) {
  ServerSpec spec;
  spec.name = name;
  spec.https = https;
  spec.env = kPythonEnv;
  // Scripts kept in other folders import serverlib too.
  const char* path = std::getenv("PYTHONPATH");
  // This entry takes the place of an inherited PYTHONPATH, so the old value is appended by hand.
  // The servers folder comes first and wins when a module exists in both places.
  spec.env.emplace_back("PYTHONPATH",
                        ServersDir() + (path != nullptr && path[0] != '\0' ? ":" + std::string(path) : ""));
  spec.probe_path = "/_harness/ready";
  // Captures copies, because StartServer calls it after the parameters of this function are gone.
  spec.argv = [https, script, args](int port, const std::string&) {
    std::vector<std::string> argv{PythonExecutable(), script, "--port", std::to_string(port)};
    if (https) {
      const TestCa& ca = EnsureTestCa();
      argv.insert(argv.end(), {"--cert", ca.cert_file, "--key", ca.key_file});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  return spec;
}

}  // namespace

// Made once per process, on first use, even if several threads ask together. If openssl fails, the
// exception reaches the caller and the next call starts over.
const TestCa& EnsureTestCa() {
  static const TestCa ca = MakeTestCa();
  return ca;
}

// ---- Server ----

Server::Server(Server&& other) noexcept
    : name_(std::move(other.name_)),
      dir_(std::move(other.dir_)),
      log_file_(std::move(other.log_file_)),
      port_(other.port_),
      https_(other.https_),
      pid_(std::exchange(other.pid_, 0)),
      owner_(other.owner_) {}

// Stops the server held so far, or its process would be left without an owner. Setting the other
// pid to 0 leaves one object in charge of the process.
Server& Server::operator=(Server&& other) noexcept {
  if (this != &other) {
    Stop();
    name_ = std::move(other.name_);
    dir_ = std::move(other.dir_);
    log_file_ = std::move(other.log_file_);
    port_ = other.port_;
    https_ = other.https_;
    pid_ = std::exchange(other.pid_, 0);
    owner_ = other.owner_;
  }
  return *this;
}

Server::~Server() { Stop(); }

// With TLS the name is used, without it the address, so plain requests need no name lookup.
std::string Server::host() const { return https_ ? "localhost" : "127.0.0.1"; }

std::string Server::base_url() const {
  return (https_ ? "https://" : "http://") + host() + ":" + std::to_string(port_);
}

std::string Server::LogTail(size_t max_bytes) const { return ReadTail(log_file_, max_bytes); }

// Asks the group to end with SIGTERM, waits up to five seconds and then kills what is left. A
// second call does nothing, as pid_ is 0 by then.
void Server::Stop() {
  if (pid_ <= 0) return;
  // In a forked child the object is a mere copy: the server belongs to the parent and must keep
  // running, so the copy just forgets it.
  if (owner_ != getpid()) {
    pid_ = 0;
    return;
  }
  kill(-pid_, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!HasExited(pid_) && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  KillGroupAndReap(pid_);
  Unregister(pid_);
  pid_ = 0;
}

// Starts the program on a free port and returns when it answers there. A program that exits for a
// taken port is started again on another one, up to five times; other exits and the timeout throw
// with the end of the log.
Server StartServer(const ServerSpec& spec) {
  EnsureTestCa();
  // Numbers the folders, so two servers of the same name do not share storage or logs.
  static std::atomic<int> sequence{0};
  std::string dir = BaseDir() + "/" + spec.name + "-" + std::to_string(++sequence);
  fs::create_directories(dir);
  std::string log_file = dir + "/server.log";
  // One deadline for all attempts together; a retry gets no extra time.
  const auto deadline = Clock::now() + spec.start_timeout;
  const int kTries = 5;
  for (int attempt = 1;; ++attempt) {
    int port = FreeLoopbackPort();
    std::vector<std::string> argv = spec.argv(port, dir);
    // Append mode keeps the output of earlier attempts, and lets standard output and error go to
    // the same file without overwriting each other.
    int log_fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log_fd < 0 || null_fd < 0) {
      if (log_fd >= 0) close(log_fd);
      if (null_fd >= 0) close(null_fd);
      throw std::runtime_error("test server '" + spec.name + "': cannot open " + log_file);
    }
    std::string banner = "== start " + std::to_string(attempt) + " on port " + std::to_string(port) + ":";
    for (const std::string& a : argv) banner += " " + a;
    banner += "\n";
    ssize_t ignored = write(log_fd, banner.data(), banner.size());
    (void)ignored;
    pid_t pid;
    try {
      pid = Spawn(argv, spec.env, spec.working_dir.empty() ? dir : spec.working_dir, {null_fd, log_fd, log_fd});
    } catch (...) {
      close(log_fd);
      close(null_fd);
      throw;
    }
    // The child has its own copies by now.
    close(log_fd);
    close(null_fd);
    Register(pid);
    // From here on the object owns the process: if a probe throws, its destructor stops the
    // server.
    Server server;
    server.name_ = spec.name;
    server.dir_ = dir;
    server.log_file_ = log_file;
    server.port_ = port;
    server.https_ = spec.https;
    server.pid_ = pid;
    server.owner_ = getpid();
    bool clash = false;
    while (true) {
      if (HasExited(pid)) {
        int status = KillGroupAndReap(pid);
        Unregister(pid);
        // The process is reaped already. With the old number still in place, the destructor would
        // signal a group that may by now be someone else's.
        server.pid_ = 0;
        if (PortClash(ReadTail(log_file, 2000)) && attempt < kTries && Clock::now() < deadline) {
          clash = true;
          break;
        }
        FailStart(spec, pid, port, DescribeStatus(status) + " before it answered", log_file);
      }
      // Also limits the probe below, which gets the smaller of this and two seconds, so a server
      // that accepts and then stays silent cannot hold the loop far past the deadline.
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        // Stopped before the log is read; the local pid still has the number for the message.
        server.Stop();
        FailStart(spec, pid, port,
                  "did not answer within " + std::to_string(spec.start_timeout.count()) + " s (stopped)", log_file);
      }
      // Another server answering on the port means the child cannot bind
      // it: it exits with "Address already in use" and is started again.
      if (Answers(spec, port, std::min(left, milliseconds(2000))) && GroupListensOn(pid, port)) return server;
      std::this_thread::sleep_for(milliseconds(50));
    }
    if (!clash) break;
  }
  // The inner loop is left by break after a clash alone, and the fifth clash throws, so control
  // does not get here.
  throw std::logic_error("unreachable");
}

// ---- the servers ----

Server StartMoto(bool https, EnvPairs env) {
  ServerSpec spec;
  spec.name = "moto";
  spec.https = https;
  spec.env = kPythonEnv;
  // Makes moto read the bucket from the path and not from the host name.
  spec.env.emplace_back("S3_IGNORE_SUBDOMAIN_BUCKETNAME", "true");
  spec.env.insert(spec.env.end(), env.begin(), env.end());
  spec.argv = [https](int port, const std::string&) {
    // The module of the moto_server command, under the interpreter whose
    // modules install-deps checked.
    std::vector<std::string> argv{PythonExecutable(), "-m", "moto.server",       "-H",
                                  "127.0.0.1",        "-p", std::to_string(port)};
    if (https) {
      const TestCa& ca = EnsureTestCa();
      argv.insert(argv.end(), {"-c", ca.cert_file, "-k", ca.key_file});
    }
    return argv;
  };
  return StartServer(spec);
}

// Throws unless the answer is 200. When the server cannot be reached the message shows HTTP 0 and
// libcurl's text.
void MotoReset(const Server& moto) {
  HttpResponse r = HttpPost(moto.base_url() + "/moto-api/reset", "");
  if (r.status != 200) {
    throw std::runtime_error("moto reset failed: HTTP " + std::to_string(r.status) + " " + r.error + " " + r.body);
  }
}

Server StartNginx(bool https, const std::string& root_dir, TlsCert cert) {
  std::error_code ec;
  // nginx would look for a relative root under its own prefix, the server's folder, so the path is
  // made absolute first.
  std::string root = fs::absolute(root_dir, ec).string();
  if (ec || !fs::is_directory(root)) throw std::invalid_argument("StartNginx: no folder " + root_dir);
  // The folder goes into the configuration inside quotes; nginx would take
  // '$' for a variable.
  if (root.find_first_of("\"$\\\n;{}") != std::string::npos) {
    throw std::invalid_argument("StartNginx: unusual characters in " + root);
  }
  ServerSpec spec;
  spec.name = "nginx";
  spec.https = https;
  spec.cert = cert;
  spec.argv = [https, root, cert](int port, const std::string& dir) {
    // nginx creates just the last level of its temporary folders, so their parent must be there.
    fs::create_directories(dir + "/tmp");
    std::string conf =
        // One process: a master's workers would outlive a master killed by
        // the parent-death signal. Without a master nothing switches user,
        // so this works for root and for a normal user alike.
        "daemon off;\n"
        "master_process off;\n"
        "pid \"" +
        dir +
        "/nginx.pid\";\n"
        "error_log stderr notice;\n"
        "events { worker_connections 1024; }\n"
        "http {\n";
    if (fs::exists("/etc/nginx/mime.types")) conf += "  include /etc/nginx/mime.types;\n";
    conf +=
        "  default_type application/octet-stream;\n"
        "  access_log \"" +
        dir + "/access.log\";\n";
    // The built-in defaults are often system folders that a normal user cannot write to.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf += std::string("  ") + kind + "_temp_path \"" + dir + "/tmp/" + kind + "\";\n";
    }
    conf +=
        "  sendfile on;\n"
        "  tcp_nopush on;\n"
        "  keepalive_timeout 60s;\n"
        "  keepalive_requests 100000;\n"
        "  server {\n"
        "    listen 127.0.0.1:" +
        std::to_string(port) + (https ? " ssl" : "") +
        ";\n"
        "    server_name localhost;\n";
    // cert has no effect without TLS.
    if (https) {
      auto [cert_file, key_file] = CertAndKey(cert);
      conf += "    ssl_certificate \"" + cert_file +
              "\";\n"
              "    ssl_certificate_key \"" +
              key_file + "\";\n";
    }
    conf += "    root \"" + root +
            "\";\n"
            "    location / { }\n"
            "  }\n"
            "}\n";
    // Written anew at each attempt, as the port is part of it.
    WriteFile(dir + "/nginx.conf", conf);
    // The option -e covers errors from before the configuration is read. They too then reach
    // server.log, where PortClash looks.
    return std::vector<std::string>{"nginx", "-p", dir + "/", "-c", dir + "/nginx.conf", "-e", "stderr"};
  };
  return StartServer(spec);
}

Server StartFaultServer(bool https, const std::string& upstream_base_url) {
  std::vector<std::string> args;
  if (!upstream_base_url.empty()) args = {"--upstream", upstream_base_url};
  return StartServer(PythonServerSpec("fault-server", https, ServersDir() + "/fault_server.py", args));
}

// A relative path is taken from the servers folder. The stem names the server: apps/echo.py gives
// "echo". The script must accept --port, and --cert and --key with TLS; it needs no route for the
// readiness path, since a 404 is an answer as well.
Server StartFlaskApp(const std::string& script_path, bool https, const std::vector<std::string>& args) {
  fs::path script(script_path);
  if (script.is_relative()) script = fs::path(ServersDir()) / script;
  if (!fs::exists(script)) throw std::invalid_argument("StartFlaskApp: no script " + script.string());
  return StartServer(PythonServerSpec(script.stem().string(), https, script.string(), args));
}

std::string ServersDir() { return QVTEST_SERVERS_DIR; }

// ---- running programs ----

ProcessResult RunProgram(const std::vector<std::string>& argv, std::chrono::seconds timeout, const EnvPairs& env) {
  ProcessResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("Run: pipe: " + std::string(strerror(errno)));
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("Run: pipe: " + std::string(strerror(errno)));
  }
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid;
  try {
    pid = Spawn(argv, env, "", {null_fd, out[1], err[1]});
  } catch (...) {
    for (int fd : {out[0], out[1], err[0], err[1], null_fd}) close(fd);
    throw;
  }
  // The write ends must be closed here, or the pipes would not report end of file when the program
  // ends.
  for (int fd : {out[1], err[1], null_fd}) close(fd);
  const auto deadline = Clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  bool killed = false;
  auto kill_deadline = deadline;
  // Reads both pipes as data comes, so a program that fills one of them is not blocked while the
  // other is being waited on.
  while (open_pipes > 0) {
    auto now = Clock::now();
    if (!killed && now >= deadline) {
      kill(-pid, SIGKILL);
      killed = true;
      result.timed_out = true;
      kill_deadline = now + std::chrono::seconds(2);  // a stray holder of the pipes is not waited for
    }
    if (killed && now >= kill_deadline) break;
    auto wait = std::chrono::duration_cast<milliseconds>((killed ? kill_deadline : deadline) - now);
    // The lower bound avoids a busy loop with a wait of 0, the upper one keeps the value within an
    // int.
    int n = poll(fds, 2, static_cast<int>(std::clamp<long long>(wait.count(), 1, 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well, since data may still be in the pipe; the read that returns 0 is
      // what closes it. poll passes over entries whose fd is -1.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[65536];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // Pipes are still open here if the loop was left by a break.
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  // The pipes are closed; the program may still be running.
  while (!killed && !HasExited(pid)) {
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  // Also ends background processes the program left in its group. The code is the program's own if
  // it ended by itself.
  result.exit_code = ExitCode(KillGroupAndReap(pid));
  return result;
}

const std::string& PythonExecutable() {
  // Found once: the python3 in PATH may be a launcher script that costs a
  // shell start per call.
  static const std::string python = [] {
    // sys.executable is a full path, so later starts skip the search in PATH.
    ProcessResult r = RunProgram({"python3", "-c", "import sys; print(sys.executable)"}, std::chrono::seconds(30));
    std::string path = r.out.substr(0, r.out.find('\n'));
    if (r.exit_code != 0 || path.empty()) throw std::runtime_error("test servers: python3 does not run: " + r.err);
    return path;
  }();
  return python;
}

ProcessResult Python(const std::string& script_path, const std::vector<std::string>& args,
                     std::chrono::seconds timeout) {
  // A relative script path is taken from the current folder, unlike in StartFlaskApp, as
  // RunProgram does not change folders.
  std::vector<std::string> argv{PythonExecutable(), script_path};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, timeout, kPythonEnv);
}

ProcessResult PythonCode(const std::string& code, const std::vector<std::string>& args, std::chrono::seconds timeout) {
  // Python puts what follows the code into sys.argv from index 1 on.
  std::vector<std::string> argv{PythonExecutable(), "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, timeout, kPythonEnv);
}

// ---- HTTP ----

std::string HttpResponse::Header(const std::string& name) const { return FindHeader(headers, name); }

HttpResponse HttpRequest(const std::string& method, const std::string& url, const std::string& body,
                         const std::vector<std::string>& headers, milliseconds timeout) {
  RequestOptions o;
  o.method = method;
  o.url = url;
  o.body = body;
  o.headers = headers;
  o.timeout = timeout;
  // The trusted CA is used for each request, so a server with an untrusted or wrong-host
  // certificate gives status 0 and an error here.
  o.ca_file = EnsureTestCa().ca_file;
  return Perform(o);
}

HttpResponse HttpGet(const std::string& url, const std::vector<std::string>& headers) {
  return HttpRequest("GET", url, "", headers);
}

HttpResponse HttpPost(const std::string& url, const std::string& body, const std::vector<std::string>& headers) {
  return HttpRequest("POST", url, body, headers);
}

std::string LoggedRequest::Header(const std::string& name) const { return FindHeader(headers, name); }

void FaultScript(const Server& fault, const std::string& rules_json) {
  // The rules are inserted as they are and must be complete JSON: [] becomes {"rules": []}.
  HttpResponse r = HttpPost(fault.base_url() + "/_fault/script", "{\"rules\": " + rules_json + "}",
                            {"Content-Type: application/json"});
  if (r.status != 200) {
    throw std::runtime_error("fault server refused the script: HTTP " + std::to_string(r.status) + " " + r.error + " " +
                             r.body);
  }
}

std::vector<LoggedRequest> FaultLog(const Server& fault) {
  HttpResponse r = HttpGet(fault.base_url() + "/_fault/log");
  if (r.status != 200) throw std::runtime_error("fault server log: HTTP " + std::to_string(r.status) + " " + r.error);
  return ParseFaultLog(r.body);
}

void FaultReset(const Server& fault) {
  HttpResponse r = HttpPost(fault.base_url() + "/_fault/reset", "");
  if (r.status != 200) throw std::runtime_error("fault server reset: HTTP " + std::to_string(r.status) + " " + r.error);
}

// A zombie counts as dead: it has ended and merely waits to be reaped. So does a process whose
// entry in /proc is gone.
bool ProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  // "pid (comm) state ...": comm may hold spaces and parentheses.
  size_t comm_end = line.rfind(')');
  // The state is two places after the last parenthesis: in "42 (node) S 7" that one is at index 8
  // and S at 10. A line too short for that counts as dead.
  if (comm_end == std::string::npos || comm_end + 2 >= line.size()) return false;
  char state = line[comm_end + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace qvtest
