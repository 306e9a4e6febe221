// The Cloud Storage test server keeps to the JSON API: what it refuses and
// how a resumable upload, a ranged download and a paged listing go, spoken
// to with plain HTTP requests.
#include <gtest/gtest.h>

#include <string>

#include "cloud/gcs/gcs_fixture.h"

namespace {

using gcstest::Base;
using gcstest::Bearer;
using qvtest::HttpRequest;

// A new session's address, relative to the server.
std::string StartSession(const std::string& name) {
  // The name goes into the query exactly as given, so callers escape it themselves, as in
  // "dir%2Fobj". The check is an EXPECT because gtest's ASSERT macros need a void function; a
  // refused start therefore still returns, and the caller has to cope with what it gets.
  const qvtest::HttpResponse r =
      HttpRequest("POST", Base() + "/upload/storage/v1/b/bkt/o?uploadType=resumable&name=" + name, "", {Bearer()});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.Header("Location");
}

qvtest::HttpResponse Put(const std::string& url, const std::string& body, const std::string& range,
                         bool bearer = true) {
  std::vector<std::string> headers{"Content-Range: " + range};
  if (bearer) headers.push_back(Bearer());
  return HttpRequest("PUT", url, body, headers);
}

// The session cases share one session and each must leave it empty: a chunk wrongly kept would
// move the offset under the cases after it and show up in the status request at the end.
TEST(GcsServer, RefusesWhatTheServiceRefuses) {
  gcstest::Reset();
  gcstest::PutObject("bkt", "a%2Fb", "x");
  const std::string session = StartSession("obj");
  ASSERT_FALSE(session.empty());
  // 256 KiB, the unit a chunk that is not the last must be a multiple of. The 1000-byte case
  // breaks that rule; cases that test something else send a whole unit, so that the size is not
  // what gets them refused.
  const std::string quantum(262144, 'q');
  struct Case {
    const char* what;
    std::string method, url, body, range;
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {"no bearer", "GET", Base() + "/storage/v1/b/bkt/o/a%2Fb", "", "", {}, 401},
      {"wrong bearer", "GET", Base() + "/storage/v1/b/bkt/o/a%2Fb", "", "", {"Authorization: Bearer nope"}, 401},
      {"unescaped slash", "GET", Base() + "/storage/v1/b/bkt/o/a/b", "", "", {Bearer()}, 404},
      {"missing object", "GET", Base() + "/storage/v1/b/bkt/o/zz", "", "", {Bearer()}, 404},
      {"upload type", "POST", Base() + "/upload/storage/v1/b/bkt/o?uploadType=media&name=x", "", "", {Bearer()}, 400},
      {"no name", "POST", Base() + "/upload/storage/v1/b/bkt/o?uploadType=resumable", "", "", {Bearer()}, 400},
      {"chunk off the unit", "PUT", session, std::string(1000, 'x'), "bytes 0-999/*", {}, 400},
      {"chunk not at the end", "PUT", session, quantum, "bytes 262144-524287/*", {}, 400},
      {"length differs", "PUT", session, quantum, "bytes 0-524287/*", {}, 400},
      {"final short of total", "PUT", session, "abc", "bytes 0-2/9", {}, 400},
      {"wrong bearer on a session", "PUT", session, quantum, "bytes 0-262143/*", {"Authorization: Bearer no"}, 401},
  };
  // `what` labels a failure, since the cases share one assertion. A case's Content-Range is added
  // to a copy of its headers, and only when it has one.
  for (const Case& c : cases) {
    std::vector<std::string> headers = c.headers;
    if (!c.range.empty()) headers.push_back("Content-Range: " + c.range);
    EXPECT_EQ(HttpRequest(c.method, c.url, c.body, headers).status, c.status) << c.what;
  }
  // Nothing refused was persisted.
  const qvtest::HttpResponse status = Put(session, "", "bytes */*");
  EXPECT_EQ(status.status, 308);
  EXPECT_EQ(status.Header("Range"), "");
}

// Walks one session from its first chunk to the finished object, asking in between how far it has
// come. Each step builds on the offset the one before it left.
TEST(GcsServer, ResumableUploadPersistsInOrderAndCompletes) {
  gcstest::Reset();
  const std::string session = StartSession("dir%2Fobj");
  const std::string quantum(262144, 'q');
  // Sent without a bearer and still accepted, while the test above shows that a wrong bearer on a
  // session gets 401.
  qvtest::HttpResponse r = Put(session, quantum, "bytes 0-262143/*", false);
  EXPECT_EQ(r.status, 308);
  // The last position is inclusive: 262144 bytes held read as 0-262143, and the next chunk starts
  // at 262144.
  EXPECT_EQ(r.Header("Range"), "bytes=0-262143");
  r = Put(session, "", "bytes */*");
  EXPECT_EQ(r.status, 308);
  EXPECT_EQ(r.Header("Range"), "bytes=0-262143");
  // A total the session has not reached is a status request.
  r = Put(session, "", "bytes */262149");
  EXPECT_EQ(r.status, 308);
  // Five bytes at 262144 to 262148 make the total of 262149. Being the last chunk, it need not
  // fill the 256 KiB unit.
  r = Put(session, "tail!", "bytes 262144-262148/262149");
  EXPECT_EQ(r.status, 200);
  // The size is a JSON string here, quotes included, and the name comes back with its slash
  // unescaped.
  EXPECT_NE(r.body.find("\"size\": \"262149\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"name\": \"dir/obj\""), std::string::npos) << r.body;
  // A completed session answers every later request with the object.
  EXPECT_EQ(Put(session, quantum, "bytes 262149-524292/*").status, 200);

  // From here the metadata gives the size as a bare number, which is why the text searched for
  // next has no quote before 262149.
  gcstest::Faults(R"({"size_as_number": true})");
  r = HttpRequest("GET", Base() + "/storage/v1/b/bkt/o/dir%2Fobj", "", {Bearer()});
  EXPECT_NE(r.body.find("\"size\": 262149"), std::string::npos) << r.body;

  // "bytes */T" completes a session that holds T bytes: the empty object.
  const std::string empty = StartSession("empty");
  EXPECT_EQ(Put(empty, "", "bytes */0").status, 200);
  EXPECT_EQ(HttpRequest("GET", Base() + "/storage/v1/b/bkt/o/empty?alt=media", "", {Bearer()}).status, 200);
}

// The metadata's and the listing's md5Hash are the MD5 of the bytes the
// object holds, whichever way they came: one body, chunks of which one was
// persisted only in part, or a session completed early.
TEST(GcsServer, Md5HashIsOfTheStoredBytes) {
  // The faults count PUTs across sessions, so the order of the uploads matters: "chunked" takes
  // PUTs 1 to 3 and "cut" takes 4 and 5. Another PUT to a session in between would move the faults
  // to the wrong chunks.
  gcstest::Reset();
  constexpr size_t kQuantum = 262144;
  // 524298 bytes: two full chunks and a tail of 10. The two chunks differ, so storing one twice or
  // in the wrong place changes the MD5.
  const std::string data = gcstest::Pattern(2 * kQuantum + 10, 7);
  gcstest::PutObject("bkt", "put", data);
  // PUT 1 persists half of its two quanta and PUT 5 completes its session.
  gcstest::Faults(R"({"short_308": 1, "complete_on": 5})");
  const std::string chunked = StartSession("chunked");
  qvtest::HttpResponse r = Put(chunked, data.substr(0, 2 * kQuantum), "bytes 0-524287/*");
  EXPECT_EQ(r.status, 308);
  // 524288 bytes were sent but half were kept, so the upload goes on from 262144 and sends the
  // second quantum again.
  EXPECT_EQ(r.Header("Range"), "bytes=0-262143");
  EXPECT_EQ(Put(chunked, data.substr(kQuantum, kQuantum), "bytes 262144-524287/*").status, 308);
  EXPECT_EQ(Put(chunked, data.substr(2 * kQuantum), "bytes 524288-524297/524298").status, 200);
  const std::string cut = StartSession("cut");
  EXPECT_EQ(Put(cut, data.substr(0, kQuantum), "bytes 0-262143/*").status, 308);
  // A 200 although the range leaves the total open: the session ends here with just the first
  // quantum, which is why "cut" is compared with that part of the data below.
  EXPECT_EQ(Put(cut, data.substr(kQuantum, kQuantum), "bytes 262144-524287/*").status, 200);

  const std::string listing = HttpRequest("GET", Base() + "/storage/v1/b/bkt/o", "", {Bearer()}).body;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"put", data}, {"chunked", data}, {"cut", data.substr(0, kQuantum)}};
  for (const auto& c : cases) {
    // "put" and "chunked" hold equal bytes and so share one digest; the lookup by name is what
    // checks them one by one.
    const std::string md5 = gcstest::Md5Of(c.bytes);
    EXPECT_EQ(gcstest::StoredMd5(c.name), md5) << c.name;
    EXPECT_NE(listing.find("\"md5Hash\": \"" + md5 + "\""), std::string::npos) << c.name << " in " << listing;
    EXPECT_EQ(HttpRequest("GET", Base() + "/storage/v1/b/bkt/o/" + c.name + "?alt=media", "", {Bearer()}).body, c.bytes)
        << c.name;
  }
}

TEST(GcsServer, MediaRanges) {
  gcstest::Reset();
  gcstest::PutObject("bkt", "m", "0123456789");
  const std::string url = Base() + "/storage/v1/b/bkt/o/m?alt=media";
  struct Case {
    const char* range;
    long status;
    const char* body;
    const char* content_range;
  } cases[] = {
      {"", 200, "0123456789", ""},
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=8-", 206, "89", "bytes 8-9/10"},
      {"bytes=7-99", 206, "789", "bytes 7-9/10"},
      {"bytes=10-12", 416, nullptr, "bytes */10"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers{Bearer()};
    if (c.range[0] != '\0') headers.push_back(std::string("Range: ") + c.range);
    const qvtest::HttpResponse r = HttpRequest("GET", url, "", headers);
    EXPECT_EQ(r.status, c.status) << c.range;
    // A null body means the case leaves the answer's text unchecked, as for the 416.
    if (c.body != nullptr) {
      EXPECT_EQ(r.body, c.body) << c.range;
    }
    EXPECT_EQ(r.Header("Content-Range"), c.content_range) << c.range;
  }
}

TEST(GcsServer, ListingPagesWithPrefixesAndItems) {
  gcstest::Reset();
  // With the delimiter, a/1 and a/2 fold into the one prefix "a/" and c/x into "c/". Prefixes and
  // items count alike towards the page size of 2, so four entries fill two pages.
  for (const char* name : {"a%2F1", "a%2F2", "b", "c%2Fx", "d"}) gcstest::PutObject("bkt", name, "z");
  gcstest::Faults(R"({"max_results": 2})");
  std::string token;
  std::string all;
  int pages = 0;
  // The limit of 10 ends the test if the server keeps handing out tokens. The break skips the
  // increment, so `pages` ends as the index of the last page, 1 for two pages.
  for (; pages < 10; ++pages) {
    std::string url = Base() + "/storage/v1/b/bkt/o?delimiter=%2F";
    if (!token.empty()) url += "&pageToken=" + token;
    const qvtest::HttpResponse r = HttpRequest("GET", url, "", {Bearer()});
    ASSERT_EQ(r.status, 200);
    all += r.body;
    const size_t at = r.body.find("\"nextPageToken\": \"");
    if (at == std::string::npos) break;
    // 18 is the length of the text searched for, its opening quote included, so `start` is the
    // token's first character.
    const size_t start = at + 18;
    token = r.body.substr(start, r.body.find('"', start) - start);
  }
  EXPECT_EQ(pages, 1);  // two pages: "a/", "b" then "c/", "d"
  for (const char* part : {"\"prefixes\": [\"a/\"]", "\"prefixes\": [\"c/\"]", "\"name\": \"b\"", "\"name\": \"d\""})
    EXPECT_NE(all.find(part), std::string::npos) << part << " in " << all;
  EXPECT_EQ(HttpRequest("GET", Base() + "/storage/v1/b/bkt/o", "", {}).status, 401);
}

}  // namespace
