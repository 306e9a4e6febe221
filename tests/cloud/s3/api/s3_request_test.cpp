// S3 requests as the client builds and signs them, against botocore's
// requests for the same operations (tests/fixtures/sigv4/make_vectors.py),
// and the listing's presigned addresses against botocore's presigner.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cloud/s3/api/request.h"
#include "cloud/s3/api/xml.h"
#include "cloud/sigv4.h"

namespace {

using s3api::detail::OperationRequest;
using s3api::detail::WireRequest;

// Replays recorded botocore cases through the S3 request builder and compares method, address,
// headers and signature. LoadCases reads the fixture into Case records, unescaping values with
// Decode; BuildOp turns a case's inputs into an operation, and BuildWireRequest signs it for the
// recorded time. SplitUrl makes the two addresses comparable whatever the order of their query
// pairs. Further tests cover presigned listings, where the bucket goes in the address, input
// refused before sending, the restore document and XML parsing.
std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must exist: in "%41" the last one is at index 2 of 3, which passes, while a
    // trailing "%4" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      // stoi throws when neither digit is hex, so the fixture has to escape a literal percent
      // sign.
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct Case {
  std::string name;
  // Multimaps, because inputs such as meta, part and delete_key may occur several times in one
  // case.
  std::multimap<std::string, std::string> in, out;
  std::string In(const std::string& k) const {
    auto it = in.find(k);
    // A missing key reads the same as an empty value, which lets BuildOp pass optional fields
    // without asking whether they were given.
    return it == in.end() ? "" : it->second;
  }
  std::vector<std::string> InAll(const std::string& k) const {
    std::vector<std::string> v;
    // Equal keys come out in the order they were inserted, so parts and delete keys keep the order
    // of the fixture.
    for (auto [a, b] = in.equal_range(k); a != b; ++a) v.push_back(a->second);
    return v;
  }
  std::string Out(const std::string& k) const {
    auto it = out.find(k);
    return it == out.end() ? "" : it->second;
  }
};

std::vector<Case> LoadCases() {
  // A file that cannot be opened gives an empty list rather than an error here; the minimum counts
  // in the tests catch that.
  std::ifstream f(QVTEST_SOURCE_DIR "/tests/fixtures/sigv4/s3_requests.txt");
  std::vector<Case> cases;
  std::string line;
  Case cur;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("case ", 0) == 0) {
      cur = Case{line.substr(5), {}, {}};
    } else if (line == "end") {
      // A case is stored only at its "end" line. Without one, the next "case" line would replace
      // it unnoticed.
      cases.push_back(cur);
    } else {
      const bool is_in = line.rfind("in ", 0) == 0;
      // Any line that is not "in " is taken as "out " and loses four characters: "out method GET"
      // leaves "method GET".
      std::string rest = line.substr(is_in ? 3 : 4);
      size_t sp = rest.find(' ');
      std::string key = rest.substr(0, sp), value = sp == std::string::npos ? "" : rest.substr(sp + 1);
      if (!is_in && key == "header") {
        size_t sp2 = value.find(' ');
        // Header lines carry a second name, folded into the key: "out header range bytes=0-9" is
        // stored as "header:range" with the value "bytes=0-9".
        key = "header:" + value.substr(0, sp2);
        value = value.substr(sp2 + 1);
      }
      (is_in ? cur.in : cur.out).emplace(key, Decode(value));
    }
  }
  return cases;
}

// Path and query of an address, the query as a sorted list of its pairs.
struct Url {
  std::string base;
  std::vector<std::string> query;
};
Url SplitUrl(const std::string& url) {
  Url u;
  size_t q = url.find('?');
  u.base = url.substr(0, q);
  if (q != std::string::npos) {
    std::string rest = url.substr(q + 1);
    size_t start = 0;
    // The last pair sets start to size + 1, which ends the loop; the <= lets an empty final pair
    // still be seen.
    while (start <= rest.size()) {
      size_t amp = rest.find('&', start);
      if (amp == std::string::npos) amp = rest.size();
      std::string pair = rest.substr(start, amp - start);
      // A bare name and a name with an empty value mean the same in a signed query, so "uploads"
      // is compared as "uploads=".
      if (pair.find('=') == std::string::npos) pair += "=";
      u.query.push_back(pair);
      start = amp + 1;
    }
    // Sorting leaves out the order of the pairs, so the builder may write them in another order
    // than botocore.
    std::sort(u.query.begin(), u.query.end());
  }
  return u;
}

// Builds the operation for one case. body receives the payload for the operations that have one,
// and must outlive the returned request, since PutObject is given a pointer into it.
OperationRequest BuildOp(const Case& c, std::string* body) {
  using namespace s3api;
  using namespace s3api::detail;
  const std::string op = c.In("op"), bucket = c.In("bucket"), key = c.In("key");
  if (op == "GetBucketLocation") return ForGetBucketLocation({bucket});
  if (op == "HeadObject") return ForHeadObject({bucket, key, c.In("range")});
  if (op == "GetObject") return ForGetObject({bucket, key, c.In("range")});
  if (op == "PutObject") {
    *body = c.In("body");
    return ForPutObject({bucket, key, c.In("content_type"), body->data(), body->size()});
  }
  if (op == "CreateMultipartUpload") {
    CreateMultipartUploadRequest r{bucket, key, c.In("content_type"), {}};
    // Splits at the first '=', so a value may itself contain one: "a=b=c" becomes name "a" and
    // value "b=c".
    for (const std::string& m : c.InAll("meta")) r.metadata[m.substr(0, m.find('='))] = m.substr(m.find('=') + 1);
    return ForCreateMultipartUpload(r);
  }
  if (op == "UploadPartCopy")
    return ForUploadPartCopy({bucket, key, c.In("upload_id"), std::stoi(c.In("part_number")), c.In("copy_source"),
                              c.In("copy_source_range")});
  if (op == "CompleteMultipartUpload") {
    CompleteMultipartUploadRequest r{bucket, key, c.In("upload_id"), {}};
    for (const std::string& p : c.InAll("part"))
      r.parts.push_back({std::stoi(p.substr(0, p.find(' '))), p.substr(p.find(' ') + 1)});
    return ForCompleteMultipartUpload(r, body);
  }
  if (op == "AbortMultipartUpload") return ForAbortMultipartUpload({bucket, key, c.In("upload_id")});
  if (op == "ListObjectsV2")
    return ForListObjectsV2({bucket, c.In("prefix"), c.In("continuation_token"), c.In("start_after")});
  if (op == "ListObjects") return ForListObjects({bucket, c.In("prefix")});
  if (op == "DeleteObject") return ForDeleteObject({bucket, key});
  if (op == "DeleteObjects") return ForDeleteObjects({bucket, c.InAll("delete_key")}, body);
  if (op == "CopyObject")
    return ForCopyObject({bucket, key, c.In("copy_source"), c.In("metadata_directive"), c.In("storage_class")});
  if (op == "RestoreObject") {
    RestoreObjectRequest r{bucket, key, std::stoi(c.In("days")), c.In("tier"), c.In("range")};
    return ForRestoreObject(r, body);
  }
  // Records the failure without stopping, so the caller carries on with an empty request and the
  // other cases still run.
  ADD_FAILURE() << "unknown operation " << op;
  return {};
}

TEST(S3Requests, MatchBotocore) {
  const std::vector<Case> cases = LoadCases();
  // Guards against a missing or cut-off fixture, with which the loop below would pass without
  // testing anything.
  ASSERT_GT(cases.size(), 100u);
  std::map<std::string, int> per_op;
  for (const Case& c : cases) {
    if (c.In("op") == "PresignListObjectsV2") continue;
    SCOPED_TRACE(c.name);
    per_op[c.In("op")]++;
    s3api::ClientConfig config;
    // Anything but "http" selects HTTPS, including a case that names no scheme.
    config.scheme = c.In("scheme") == "http" ? s3api::Scheme::kHttp : s3api::Scheme::kHttps;
    config.region = c.In("region");
    config.virtual_addressing = c.In("virtual") == "1";
    if (!c.In("endpoint").empty()) {
      ASSERT_TRUE(config.SetEndpoint(c.In("endpoint")));
    }
    s3api::Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.In("token")};
    std::string body;
    OperationRequest op = BuildOp(c, &body);
    WireRequest wire;
    s3api::Error error;
    // The signature depends on the time of signing, so the recorded time is passed in instead of
    // the clock's.
    ASSERT_TRUE(s3api::detail::BuildWireRequest(config, creds, op, std::stoll(c.In("time")), &wire, &error))
        << error.message;
    EXPECT_EQ(wire.method, c.Out("method"));
    const Url ours = SplitUrl(wire.url), theirs = SplitUrl(c.Out("url"));
    EXPECT_EQ(ours.base, theirs.base);
    EXPECT_EQ(ours.query, theirs.query);
    // Every header botocore signed, with the same value, and no other.
    std::map<std::string, std::string> sent;
    for (const auto& [name, value] : wire.headers) {
      std::string lower = name;
      // Header names do not depend on case in HTTP, so they are lowered before the maps are
      // compared.
      for (char& ch : lower) ch = static_cast<char>(tolower(ch));
      sent[lower] = value;
    }
    const std::string host = theirs.base.substr(theirs.base.find("//") + 2);
    EXPECT_EQ(sent["host"], host.substr(0, host.find('/')));
    std::map<std::string, std::string> expected;
    for (const auto& [k, v] : c.out)
      if (k.rfind("header:", 0) == 0) expected[k.substr(7)] = v;
    // The host was compared just above, so it is copied over; the map comparison then works
    // whether or not the fixture lists it among the headers.
    expected["host"] = sent["host"];
    EXPECT_EQ(sent, expected);
    if (c.In("op") == "DeleteObjects") {
      EXPECT_EQ(body, c.Out("body"));
    }
  }
  // A minimum per operation, so that a fixture which lost one operation's cases cannot pass on the
  // total alone.
  for (const char* op : {"GetBucketLocation", "HeadObject", "GetObject", "PutObject", "CreateMultipartUpload",
                         "UploadPartCopy", "CompleteMultipartUpload", "AbortMultipartUpload", "ListObjectsV2",
                         "ListObjects", "DeleteObject", "DeleteObjects", "CopyObject", "RestoreObject"})
    EXPECT_GE(per_op[op], 7) << op;
}

TEST(S3Requests, PresignedListingMatchesBotocore) {
  int n = 0;
  for (const Case& c : LoadCases()) {
    if (c.In("op") != "PresignListObjectsV2") continue;
    SCOPED_TRACE(c.name);
    // Counted because a fixture without presign cases would otherwise leave the loop with nothing
    // to check.
    ++n;
    qv_cloud::S3ListPresignInput in;
    in.credentials = {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.In("token")};
    in.region = c.In("region");
    in.bucket = qv_cloud::S3ListBucket(c.In("bucket"));
    in.host = qv_cloud::S3ListHost(c.In("endpoint"), in.region, true);
    in.prefix = c.In("prefix");
    in.continuation_token = c.In("continuation_token");
    std::string url;
    ASSERT_TRUE(qv_cloud::S3PresignListUrl(in, "https://" + in.host + "/" + in.bucket, std::stoll(c.In("time")), &url));
    // Compared as one string, unlike the signed requests above, so the order of the parameters and
    // their escaping must match as well.
    EXPECT_EQ(url, c.Out("url"));
  }
  EXPECT_GE(n, 6);
}

TEST(S3Requests, AddressingRules) {
  // The bucket becomes a host label only if virtual addressing is on and the name and endpoint
  // allow it. A leading slash, capitals, a port other than the scheme's default, an IP address or
  // localhost keep it in the path.
  struct {
    const char* name;
    const char* endpoint;
    bool virtual_on;
    const char* bucket;
    const char* key;
    const char* url;
  } cases[] = {
      {"dns label, aws", "", true, "media", "a b", "https://media.s3.amazonaws.com/a%20b"},
      {"slash forces path", "", true, "/media", "k", "https://s3.amazonaws.com/media/k"},
      {"capital letters", "", true, "Media", "k", "https://s3.amazonaws.com/Media/k"},
      {"endpoint with port", "s3.example.com:9000", true, "media", "k", "https://s3.example.com:9000/media/k"},
      {"default port dropped", "s3.example.com:443", true, "media", "k", "https://media.s3.example.com/k"},
      {"ip address", "10.0.0.1", true, "media", "k", "https://10.0.0.1/media/k"},
      {"localhost", "localhost", true, "media", "k", "https://localhost/media/k"},
      {"virtual off", "s3.example.com", false, "media", "k", "https://s3.example.com/media/k"},
      {"dot segments kept", "", true, "/media", "../x/./y//z", "https://s3.amazonaws.com/media/../x/./y//z"},
  };
  for (const auto& c : cases) {
    s3api::ClientConfig config;
    config.virtual_addressing = c.virtual_on;
    // Rows without an endpoint leave the configuration's built-in host in place.
    if (*c.endpoint) {
      ASSERT_TRUE(config.SetEndpoint(c.endpoint)) << c.name;
    }
    WireRequest wire;
    s3api::Error error;
    // With empty credentials nothing is signed, so the time of 0 has no effect on the result.
    ASSERT_TRUE(s3api::detail::BuildWireRequest(config, {}, s3api::detail::ForGetObject({c.bucket, c.key, ""}), 0,
                                                &wire, &error))
        << c.name;
    EXPECT_EQ(wire.url, c.url) << c.name;
    // Unsigned: nothing but the host and the operation's own headers.
    EXPECT_EQ(wire.headers.size(), 1u) << c.name;
  }
}

TEST(S3Requests, RefusedBeforeAnythingIsSent) {
  // The rows put separators or dot segments where a bucket or region would alter the address, or
  // leave out the key. Each must be refused with its own error name, not escaped and sent.
  struct {
    const char* name;
    const char* bucket;
    const char* key;
    const char* region;
    const char* error;
  } cases[] = {
      {"bucket with a slash", "/a/b", "k", "", "InvalidBucketName"},
      {"bucket with a query", "b?x", "k", "", "InvalidBucketName"},
      {"dot-dot bucket", "/..", "k", "", "InvalidBucketName"},
      {"empty key", "b", "", "", "MissingParameter"},
      {"region that is a host", "b", "k", "x.evil.example/", "InvalidRegion"},
  };
  for (const auto& c : cases) {
    s3api::ClientConfig config;
    config.region = c.region;
    WireRequest wire;
    s3api::Error error;
    EXPECT_FALSE(s3api::detail::BuildWireRequest(config, {}, s3api::detail::ForHeadObject({c.bucket, c.key, ""}), 0,
                                                 &wire, &error))
        << c.name;
    EXPECT_EQ(error.exception_name, c.error) << c.name;
  }
  s3api::ClientConfig config;
  // User information, a path, a port above 65535, an empty port and a blank: none of these is a
  // plain host with an optional port.
  for (const char* bad : {"user@host", "host/path", "host:99999", "host:", "a b"})
    EXPECT_FALSE(config.SetEndpoint(bad)) << bad;
  WireRequest wire;
  s3api::Error error;
  // A key id without its secret must be an error. Falling back to an unsigned request would hide
  // the broken configuration.
  EXPECT_FALSE(s3api::detail::BuildWireRequest(config, {"id", "", ""}, s3api::detail::ForHeadObject({"b", "k", ""}), 0,
                                               &wire, &error));
  EXPECT_EQ(error.exception_name, "InvalidCredentials");
}

TEST(S3Requests, RestoreDocument) {
  // Compared in full, because the element order and the namespace are part of what the service
  // receives.
  EXPECT_EQ(s3api::detail::RestoreObjectBody(1, "Standard"),
            "<RestoreRequest xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Days>1</Days><GlacierJobParameters>"
            "<Tier>Standard</Tier></GlacierJobParameters></RestoreRequest>");
}

TEST(S3Xml, KeysKeepTheirBlanksAndEntities) {
  auto doc = s3api::detail::ParseXml(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult xmlns=\"x\">\n  <Contents><Key>  two  "
      "spaces\tand tab </Key></Contents>\n  <Contents><Key>a&amp;b&#x0D;&#13;\xc3\xa9&lt;</Key></Contents>"
      "<Contents><Key><![CDATA[c  d]]></Key></Contents></ListBucketResult>");
  // Must stop the test on failure, since the document is dereferenced next.
  ASSERT_TRUE(doc);
  const TiXmlElement* c = doc->RootElement()->FirstChildElement("Contents");
  // Object keys may begin or end with blanks or hold several in a row; a parser that condenses
  // white space would name a different object.
  EXPECT_EQ(s3api::detail::ChildText(c, "Key"), "  two  spaces\tand tab ");
  c = c->NextSiblingElement("Contents");
  // The hexadecimal and the decimal reference both decode to a carriage return, and the two UTF-8
  // bytes of the accented letter pass through unchanged.
  EXPECT_EQ(s3api::detail::ChildText(c, "Key"), "a&b\r\r\xc3\xa9<");
  c = c->NextSiblingElement("Contents");
  EXPECT_EQ(s3api::detail::ChildText(c, "Key"), "c  d");
  // Empty input, an unclosed element, mismatched tags, plain text and an unterminated attribute
  // must all yield no document, not a partial one.
  for (const char* bad : {"", "<a>", "<a></b>", "not xml", "<a x='>"})
    EXPECT_FALSE(s3api::detail::ParseXml(bad)) << bad;
}

}  // namespace
