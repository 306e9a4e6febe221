/*
 * Launches the azurite blob server on a loopback port with an account key made for that start,
 * then runs a node script against it with the official SDK. StartAzurite must come first: the
 * Azurite it returns owns the server process and holds the port, account and key that later calls
 * read. AzureFixture turns those into environment variables for the script, and AzureFixtureOk
 * adds the check of the result.
 */
#include "servers/azurite.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace qvtest {

namespace {

std::string NodeModulesBin(const std::string& name) { return ServersDir() + "/node_modules/.bin/" + name; }

// 64 random bytes in base64: the form azurite expects for an account key.
std::string RandomAccountKey() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::random_device device;
  // Two spare zero bytes let the last group read past the 64 random ones. At i = 63 one real byte
  // is left, so the group ends in "==" and the text has 22 * 4 = 88 characters.
  unsigned char bytes[66] = {};
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<unsigned char>(device());
  std::string out;
  for (int i = 0; i < 64; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < 64 ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < 64 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Node reads NODE_EXTRA_CA_CERTS when the process starts, so it has to be in the environment
// before the script runs.
EnvPairs FixtureEnv(const Azurite& azurite) {
  return {{"AZURE_FIXTURE_ENDPOINT", azurite.FixtureEndpoint()},
          {"AZURE_FIXTURE_ACCOUNT", azurite.account},
          {"AZURE_FIXTURE_KEY", azurite.key},
          {"NODE_EXTRA_CA_CERTS", EnsureTestCa().ca_file}};
}

}  // namespace

std::string Azurite::BlobDomain() const { return "blob.localhost:" + std::to_string(server.port()); }

std::string Azurite::FixtureEndpoint() const {
  return "https://127.0.0.1:" + std::to_string(server.port()) + "/" + account;
}

Azurite StartAzurite(bool debug_log) {
  const std::string binary = NodeModulesBin("azurite-blob");
  if (access(binary.c_str(), X_OK) != 0)
    throw std::runtime_error("azurite is not installed in " + ServersDir() +
                             "/node_modules: run scripts/install-deps.sh");
  const TestCa& ca = EnsureTestCa();
  Azurite azurite;
  azurite.key = RandomAccountKey();
  ServerSpec spec;
  spec.name = "azurite";
  spec.https = true;
  // StartServer calls this again with a new port after a port clash, so nothing here may depend on
  // the first port.
  spec.argv = [binary, ca, debug_log](int port, const std::string& dir) {
    std::vector<std::string> argv{binary,
                                  "--blobHost",
                                  "127.0.0.1",
                                  "--blobPort",
                                  std::to_string(port),
                                  "--cert",
                                  ca.cert_file,
                                  "--key",
                                  ca.key_file,
                                  "--location",
                                  dir,
                                  "--silent",
                                  "--disableTelemetry",
                                  "--skipApiVersionCheck"};
    if (debug_log) {
      argv.push_back("--debug");
      argv.push_back(dir + "/debug.log");
    }
    return argv;
  };
  // StartServer writes the command line into server.log; passing the key by environment keeps it
  // out of there.
  spec.env = {{"AZURITE_ACCOUNTS", azurite.account + ":" + azurite.key}};
  spec.start_timeout = std::chrono::seconds(60);
  azurite.server = StartServer(spec);
  return azurite;
}

ProcessResult AzureFixture(const Azurite& azurite, const std::vector<std::string>& args, std::chrono::seconds timeout) {
  std::vector<std::string> argv{"node", ServersDir() + "/azure_fixture.js"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, timeout, FixtureEnv(azurite));
}

std::string AzureFixtureOk(const Azurite& azurite, const std::vector<std::string>& args, std::chrono::seconds timeout) {
  ProcessResult r = AzureFixture(azurite, args, timeout);
  // Both tests are needed: a script that exited with 0 while a child of its own held the pipes
  // open has code 0 and timed_out set.
  if (r.exit_code != 0 || r.timed_out) {
    std::string what = "azure_fixture.js";
    for (const auto& a : args) what += " " + a;
    throw std::runtime_error(what + " failed (" + std::to_string(r.exit_code) + "): " + r.err);
  }
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r.out;
}

}  // namespace qvtest
