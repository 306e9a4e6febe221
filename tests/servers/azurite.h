// azurite (the Azure Blob Storage emulator, pinned in package.json) on
// loopback over HTTPS with the test CA, and the @azure/storage-blob fixture
// (azure_fixture.js) that checks what our client did with the official SDK.
//
// Each server gets an account key of its own, made at random when it starts,
// so no key is built into the tests; the fixture receives it through its
// environment, never on a command line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "servers/harness.h"

namespace qvtest {

struct Azurite {
  Server server;
  std::string account = "devstoreaccount1";
  std::string key;  // base64 account key
  // "blob.localhost:PORT": the service domain of production-style addresses
  // (account.blob.localhost:PORT), which resolve to loopback.
  std::string BlobDomain() const;
  // The endpoint the fixture uses: https://127.0.0.1:PORT/account.
  std::string FixtureEndpoint() const;
  // azurite's debug log (every request with its headers), when started
  // with one.
  std::string DebugLog() const { return server.dir() + "/debug.log"; }
};

// Starts blob-only azurite, its storage in the server's own folder, with
// a debug log when asked. Throws when node or the npm packages are missing
// (scripts/install-deps.sh installs them) or the server does not answer in
// time.
Azurite StartAzurite(bool debug_log = false);

// Runs `node azure_fixture.js args...` against the server, bounded in time.
ProcessResult AzureFixture(const Azurite& azurite, const std::vector<std::string>& args,
                           std::chrono::seconds timeout = std::chrono::seconds(120));

// The same, throwing with the fixture's error output unless it exits 0;
// answers its standard output with the trailing line end removed.
std::string AzureFixtureOk(const Azurite& azurite, const std::vector<std::string>& args,
                           std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace qvtest
