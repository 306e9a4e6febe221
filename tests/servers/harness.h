// Real servers on loopback for the tests and benchmarks: a private test CA,
// moto_server, nginx, our Flask fault server and other Flask apps of ours.
//
// Every server runs as a child process in a process group of its own, on a
// free 127.0.0.1 port, with SIGKILL as its parent-death signal, so that a
// test that crashes never leaves one running. A start is bounded in time and
// fails with an exception that names the server and shows the tail of its
// log. Servers must be started from a thread that outlives them (the
// parent-death signal follows the thread that forked the child); tests and
// benchmarks start them from their main thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The process's test CA and certificates, made once in a private temporary
// folder that is removed when the process exits. The first call points
// CURL_CA_BUNDLE (the curl tool and our library), AWS_CA_BUNDLE (boto3) and
// REQUESTS_CA_BUNDLE at ca_file for the process and the programs it starts.
struct TestCa {
  std::string dir;
  std::string ca_file;
  // localhost, *.localhost, s3.localhost (the S3 kind's web addresses name
  // an "s3." host), *.s3.localhost, *.blob.localhost and 127.0.0.1, signed
  // by ca_file. TLS libraries never let "*.localhost" match
  // "bucket.localhost" (a wildcard needs two labels after it); hosts below
  // s3.localhost and blob.localhost match.
  std::string cert_file;
  std::string key_file;
  // The same names, signed by a second CA (untrusted_ca_file) that nobody
  // trusts.
  std::string untrusted_ca_file;
  std::string untrusted_cert_file;
  std::string untrusted_key_file;
  // Signed by ca_file, but for wrong_host_name only.
  std::string wrong_host_name;
  std::string wrong_host_cert_file;
  std::string wrong_host_key_file;
};
const TestCa& EnsureTestCa();

// Which certificate an HTTPS server presents; tests of refusals use the
// last two.
enum class TlsCert { kTrusted, kUntrusted, kWrongHost };

// How to start one kind of server; StartServer fills in the port.
struct ServerSpec {
  std::string name;  // named in errors and in the log file's name
  bool https = false;
  TlsCert cert = TlsCert::kTrusted;  // what the readiness probe expects
  // The command line for a given port; argv[0] is looked up in PATH (and in
  // /usr/sbin and /sbin) unless it holds a slash. It may also write the
  // server's configuration for that port into `dir` (called once per try).
  std::function<std::vector<std::string>(int port, const std::string& dir)> argv;
  EnvPairs env;             // added to (or replacing in) the test process's environment
  std::string working_dir;  // empty: the server's own folder
  // Asked until any HTTP answer comes back; the server is then ready.
  std::string probe_path = "/";
  std::chrono::seconds start_timeout{20};
};

class Server {
 public:
  Server() = default;
  Server(Server&& other) noexcept;
  Server& operator=(Server&& other) noexcept;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  int port() const { return port_; }
  bool https() const { return https_; }
  // "127.0.0.1" for http, "localhost" for https (the name the certificate
  // holds; curl resolves it and its subdomains to loopback itself).
  std::string host() const;
  std::string base_url() const;
  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }
  // The server's folder (its log, configuration and temporary files).
  const std::string& dir() const { return dir_; }
  const std::string& log_file() const { return log_file_; }
  std::string LogTail(size_t max_bytes = 4000) const;
  bool running() const { return pid_ > 0; }
  // SIGTERM to the server's process group, a bounded wait, then SIGKILL.
  // In a forked copy of the test process it only forgets the server: the
  // server belongs to the process that started it.
  void Stop();

 private:
  friend Server StartServer(const ServerSpec& spec);
  std::string name_;
  std::string dir_;
  std::string log_file_;
  int port_ = 0;
  bool https_ = false;
  pid_t pid_ = 0;
  pid_t owner_ = 0;
};

// Starts the server, retrying on another port when the chosen one was taken
// in the meantime. Throws std::runtime_error when it does not answer in time.
Server StartServer(const ServerSpec& spec);

// moto_server (S3, Glacier and the other AWS services it mocks). It always
// runs with S3_IGNORE_SUBDOMAIN_BUCKETNAME=true; `env` adds settings such as
// MOTO_S3_DEFAULT_MAX_KEYS.
Server StartMoto(bool https, EnvPairs env = {});
// Forgets every bucket, object and other resource moto holds.
void MotoReset(const Server& moto);

// Debian's nginx serving root_dir (GET, HEAD, byte ranges, keep-alive) in one
// process with a configuration, logs and temporary files of its own.
Server StartNginx(bool https, const std::string& root_dir, TlsCert cert = TlsCert::kTrusted);

// tests/servers/fault_server.py: scripted faults, a request log, and
// forwarding of everything else to upstream_base_url (404 without one).
Server StartFaultServer(bool https, const std::string& upstream_base_url = "");

// One request the fault server saw (GET /_fault/log).
struct LoggedRequest {
  std::string method;
  std::string path;   // raw, as sent
  std::string query;  // raw, without the '?'
  std::vector<std::pair<std::string, std::string>> headers;
  long long body_length = 0;
  int rule = -1;    // index of the rule that took it, -1 for none
  double time = 0;  // seconds since the epoch
  std::string Header(const std::string& name) const;
};
// POST /_fault/script with {"rules": <rules_json>}; throws when refused.
void FaultScript(const Server& fault, const std::string& rules_json);
std::vector<LoggedRequest> FaultLog(const Server& fault);
void FaultReset(const Server& fault);

// A Flask test server of ours (it takes --port, --cert and --key, see
// serverlib.py); `args` are added to its command line. A relative
// script_path is taken from tests/servers/.
Server StartFlaskApp(const std::string& script_path, bool https, const std::vector<std::string>& args = {});

// The folder of this harness's sources (fault_server.py, serverlib.py).
std::string ServersDir();

// ---- running programs ----

struct ProcessResult {
  int exit_code = -1;  // 128 + signal when killed by one
  bool timed_out = false;
  std::string out;
  std::string err;
};
// Runs a program without a shell, bounded in time (killed with its process
// group at the deadline), capturing its output.
ProcessResult RunProgram(const std::vector<std::string>& argv, std::chrono::seconds timeout = std::chrono::seconds(60),
                         const EnvPairs& env = {});
// python3 with a script file and its arguments, bounded in time.
ProcessResult Python(const std::string& script_path, const std::vector<std::string>& args = {},
                     std::chrono::seconds timeout = std::chrono::seconds(60));
// python3 -c code; the arguments are sys.argv[1:].
ProcessResult PythonCode(const std::string& code, const std::vector<std::string>& args = {},
                         std::chrono::seconds timeout = std::chrono::seconds(60));
// The python3 interpreter the servers and checks run under.
const std::string& PythonExecutable();

// ---- a small HTTP client over libcurl, trusting the test CA ----

struct HttpResponse {
  long status = 0;  // 0 when no answer came (see error)
  std::string error;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
  // The first header of that name (case-insensitive), or "".
  std::string Header(const std::string& name) const;
};
// headers: "Name: value" lines. No redirects are followed.
HttpResponse HttpRequest(const std::string& method, const std::string& url, const std::string& body = "",
                         const std::vector<std::string>& headers = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
HttpResponse HttpGet(const std::string& url, const std::vector<std::string>& headers = {});
HttpResponse HttpPost(const std::string& url, const std::string& body, const std::vector<std::string>& headers = {});

// True while the process exists and is not a zombie.
bool ProcessAlive(pid_t pid);

}  // namespace qvtest
