// Page endpoints against the fake platform over loopback HTTP.
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "api/page_domains.hpp"
#include "api/pages.hpp"
#include "base/json_decode.hpp"
#include "base/timestamp.hpp"
#include "support/fake_platform.hpp"

namespace dz::api {
namespace {

using testing::FakePlatform;
using testing::FakeState;

// A stream that reports when it is destroyed and can fail after some bytes.
class ProbeBuf : public std::streambuf {
 public:
  ProbeBuf(std::string data, bool* destroyed, size_t failAfter)
      : data_(std::move(data)), destroyed_(destroyed), failAfter_(failAfter) {}
  ~ProbeBuf() override { *destroyed_ = true; }

 protected:
  int_type underflow() override {
    if (pos_ >= failAfter_) throw std::runtime_error("disk gone");
    if (pos_ >= data_.size()) return traits_type::eof();
    size_t n = std::min<size_t>(std::min(data_.size(), failAfter_) - pos_, 1000);
    setg(&data_[pos_], &data_[pos_], &data_[pos_] + n);
    pos_ += n;
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string data_;
  bool* destroyed_;
  size_t failAfter_;
  size_t pos_ = 0;
};

class ProbeStream : public std::istream {
 public:
  ProbeStream(std::string data, bool* destroyed, size_t failAfter = SIZE_MAX)
      : std::istream(nullptr), buf_(std::move(data), destroyed, failAfter) {
    rdbuf(&buf_);
  }

 private:
  ProbeBuf buf_;
};

FileTime at(const char* rfc3339) {
  auto ts = Timestamp::Parse(rfc3339);
  return FileTime(std::chrono::seconds(ts.UnixSeconds()) + std::chrono::nanoseconds(ts.Nanos()));
}

class PageEndpoints : public ::testing::Test {
 protected:
  FakePlatform fake;
  Client client{fake.baseURL(), "tok"};

  void SetUp() override {
    fake.withState([](FakeState& s) {
      s.pages.addPage(7, json::parse(R"({"id": 70, "name": "site", "used_bytes": null, "domains": null,
                                        "redirect_to_first": true, "all_domains": ["a.example"]})"));
      s.pages.addPage(7, json::parse(R"({"id": 71, "name": "blog", "used_bytes": 2048, "domains": ["b.example"]})"));
    });
  }
};

TEST_F(PageEndpoints, Records) {
  auto pages = ListPages(client, 7);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].ID, 70);
  EXPECT_FALSE(pages[0].UsedBytes.has_value());
  EXPECT_FALSE(pages[0].DomainsPresent);
  EXPECT_TRUE(pages[0].RedirectToFirst);
  EXPECT_EQ(pages[0].AllDomains, std::vector<std::string>{"a.example"});
  EXPECT_EQ(pages[1].UsedBytes, 2048);
  EXPECT_TRUE(pages[1].DomainsPresent);
  // A null list is an empty list.
  fake.route("GET", "/api-n/{company}/pages",
             [](const auto&, FakeState&) { return testing::FakeResponse::json(nullptr); });
  EXPECT_TRUE(ListPages(client, 7).empty());

  EXPECT_EQ(GetPage(client, 7, 71).Name, "blog");
  try {
    GetPage(client, 7, 99);
    FAIL();
  } catch (const APIError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.path(), "/api-n/7/pages/99");
  }
}

TEST_F(PageEndpoints, CreateSendsOnlyWhatIsGiven) {
  Page p = CreatePage(client, 7, "new site");
  EXPECT_EQ(p.Name, "new site");
  EXPECT_EQ(fake.lastRequest().body, R"({"name":"new site"})");
  CreatePage(client, 7, "x", {"a.example", "b.example"}, false);
  EXPECT_EQ(fake.lastRequest().body,
            R"({"name":"x","domains":["a.example","b.example"],"default_domain_enabled":false})");
  EXPECT_EQ(fake.lastRequest().header("Content-Type"), "application/json");
}

TEST_F(PageEndpoints, ListingQuery) {
  fake.withState([](FakeState& s) { s.pages.addFile(70, "img/a b.png", "xx", "2024-01-01T00:00:00Z"); });
  struct Case {
    std::string dir;
    bool recursive;
    std::string target;
  } cases[] = {
      {"", false, "/api-n/7/pages/70/files"},
      {"", true, "/api-n/7/pages/70/files?recursive=true"},
      {"img", false, "/api-n/7/pages/70/files?path=img"},
      {"img", true, "/api-n/7/pages/70/files?path=img&recursive=true"},
  };
  for (const auto& c : cases) {
    ListPageFiles(client, 7, 70, c.dir, c.recursive);
    EXPECT_EQ(fake.lastRequest().target, c.target);
  }
  auto list = ListPageFiles(client, 7, 70, "img", false);
  EXPECT_EQ(list.Path, "img");
  ASSERT_EQ(list.Entries.size(), 1u);
  EXPECT_EQ(list.Entries[0].Path, "img/a b.png");
  EXPECT_EQ(list.Entries[0].Name, "a b.png");
  EXPECT_EQ(list.Entries[0].Size, 2);
}

TEST_F(PageEndpoints, UploadPathsAreOneSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b.txt", "a%2Fb.txt"},
      {"a/b.txt", "a%2Fb.txt"},
      {"css/site main.css", "css%2Fsite%20main.css"},
      {"q?x#y%z.html", "q%3Fx%23y%25z.html"},
      {"caf\xC3\xA9;a,b.css", "caf%C3%A9%3Ba%2Cb.css"},
      {"keep-_.~$&+:=@", "keep-_.~$&+:=@"},
  };
  for (const auto& [path, segment] : cases) EXPECT_EQ(pageFileSegment(path), segment) << path;

  bool destroyed = false;
  PageFile f = PutPageFile(client, 7, 70, "/css/site main.css?v=1#top",
                           std::make_unique<ProbeStream>("body { }", &destroyed), std::nullopt);
  EXPECT_TRUE(destroyed);
  auto req = fake.lastRequest();
  EXPECT_EQ(req.target, "/api-n/7/pages/70/files/css%2Fsite%20main.css%3Fv=1%23top");
  EXPECT_FALSE(req.hasQuery);
  EXPECT_EQ(f.Path, "css/site main.css?v=1#top");
  EXPECT_EQ(f.Size, 8);
  fake.withState([](FakeState& s) { EXPECT_EQ(s.pages.files[70]["css/site main.css?v=1#top"].content, "body { }"); });
}

TEST_F(PageEndpoints, UploadStreamsWithoutLength) {
  bool destroyed = false;
  std::string big(300 * 1000, 'x');
  PutPageFile(client, 7, 70, "big.bin", std::make_unique<ProbeStream>(big, &destroyed), std::nullopt);
  auto req = fake.lastRequest();
  EXPECT_EQ(req.header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(req.header("Content-Length").has_value());
  EXPECT_EQ(req.header("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(req.header("X-File-Modified-At").has_value());
  EXPECT_EQ(req.body, big);
  EXPECT_TRUE(destroyed);
}

TEST_F(PageEndpoints, ModificationHeader) {
  const std::pair<FileTime, const char*> cases[] = {
      {at("2024-05-01T10:20:30+00:00"), "2024-05-01T10:20:30Z"},
      {at("2024-05-01T10:20:30.25Z"), "2024-05-01T10:20:30.25Z"},
      // Local time in a zone two hours east of UTC.
      {at("2024-05-01T10:20:30.500+02:00"), "2024-05-01T08:20:30.5Z"},
      {at("2024-05-01T10:20:30.000000001Z"), "2024-05-01T10:20:30.000000001Z"},
  };
  for (const auto& [t, header] : cases) {
    bool destroyed = false;
    PageFile f = PutPageFile(client, 7, 70, "a.txt", std::make_unique<ProbeStream>("a", &destroyed), t);
    EXPECT_EQ(fake.lastRequest().header("X-File-Modified-At"), header);
    EXPECT_EQ(f.ModifiedAt, header);
  }
}

TEST_F(PageEndpoints, FailedUploadsReleaseTheStream) {
  // The platform refuses.
  bool destroyed = false;
  fake.fail("PUT", "/api-n/7/pages/70/files/{file}", 507, "quota exceeded");
  try {
    PutPageFile(client, 7, 70, "a.txt", std::make_unique<ProbeStream>("abc", &destroyed), std::nullopt);
    FAIL();
  } catch (const APIError& e) {
    EXPECT_EQ(e.status(), 507);
    EXPECT_EQ(e.body(), "quota exceeded");
  }
  EXPECT_TRUE(destroyed);

  // Reading the file fails half-way: the request is aborted, not sent short.
  destroyed = false;
  EXPECT_THROW(PutPageFile(client, 7, 70, "half.bin",
                           std::make_unique<ProbeStream>(std::string(100000, 'h'), &destroyed, 5000), std::nullopt),
               http::TransportError);
  EXPECT_TRUE(destroyed);
  fake.withState([](FakeState& s) { EXPECT_EQ(s.pages.files[70].count("half.bin"), 0u); });

  // An answer that is not a PageFile.
  fake.route("PUT", "/api-n/{company}/pages/{page}/files/{file}",
             [](const auto&, FakeState&) { return testing::FakeResponse::text(200, "not json"); });
  destroyed = false;
  EXPECT_THROW(PutPageFile(client, 7, 70, "a.txt", std::make_unique<ProbeStream>("a", &destroyed), std::nullopt),
               Error);
  EXPECT_TRUE(destroyed);
}

TEST_F(PageEndpoints, DeleteAndDomains) {
  fake.withState([](FakeState& s) { s.pages.addFile(70, "a.txt", "a", "2024-01-01T00:00:00Z"); });
  DeletePageFiles(client, 7, 70, {"/"});
  auto req = fake.lastRequest();
  EXPECT_EQ(req.method, "DELETE");
  EXPECT_EQ(req.path, "/api-n/7/pages/70/files");
  EXPECT_EQ(req.body, R"({"paths":["/"]})");
  fake.withState([](FakeState& s) { EXPECT_TRUE(s.pages.files[70].empty()); });

  fake.withState([](FakeState& s) {
    s.domainChecks["shop.example"] =
        json::parse(R"({"domain":"shop.example","scope":"hosted","zone_domain":"example"})");
  });
  DomainCheck c = CheckPageDomain(client, 7, 70, "shop.example");
  EXPECT_EQ(fake.lastRequest().path, "/api-n/7/pages/70/proxy/domain-check");
  EXPECT_EQ(fake.lastRequest().body, R"({"domain":"shop.example"})");
  EXPECT_EQ(c.Scope, "hosted");
  EXPECT_EQ(c.ZoneDomain, "example");

  DomainAssignment a = AssignPageDomain(client, 7, 70, "shop.example", true);
  EXPECT_EQ(fake.lastRequest().body, R"({"domain":"shop.example","create_dns":true})");
  EXPECT_TRUE(a.CreatedRecords);

  Page p = GetPage(client, 7, 70);
  UpdatePageDomains(client, 7, p, {"b.example", "a.example"});
  req = fake.lastRequest();
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.path, "/api-n/7/pages/70/proxy");
  EXPECT_EQ(req.body, R"({"domains":["b.example","a.example"],"redirect_to_first":true})");
}

// The listing is decoded entry by entry; whatever the answer, the outcome
// (path, entries, or the error's text) is the one of decoding it whole.
TEST(PageFileListDecode, StreamedAgreesWithWholeTree) {
  const std::string entry = R"({"name":"a","path":"d/a","type":"file","size":3,"modified_at":"2024-05-01T10:20:30Z"})";
  const std::vector<std::string> bodies = {
      R"({"path":"/","entries":[)" + entry + "," + entry + R"(,{"size":-0,"x":[[{}]]},null]})",
      R"({"entries":[)" + entry + R"(],"path":"p","entries":[{"name":"b"}]})",  // repeated key: last wins
      R"({"entries":[)" + entry + R"(],"entries":null})",
      R"({"entries":[)" + entry + R"(],"entries":[]})",
      R"({"extra":{"entries":[1]},"entries":[[1],"x"]})",
      R"({"entries":[)" + entry + R"(,{"size":1.5},{"size":"2"}]})",  // the first bad element is named
      R"({"entries":[{"size":18446744073709551616}]})",
      R"({"entries":[{"name":7}],"path":5})",  // fields fail in record order
      R"({"entries":{}})",
      R"({"entries":3})",
      R"([{"entries":[1]}])",
      "null",
      "7",
      "",
      R"({"entries":[)" + entry + "," + entry,  // cut off mid-answer
      R"({"entries":[)" + entry + R"(,{"size":"x"}],"path":})",  // syntax error after a decoding one
      R"({"entries":[)" + entry + std::string(1, '\0') + "]}",
      std::string(20000, '[') + std::string(20000, ']'),
      R"({"entries":[)" + std::string(20000, '[') + std::string(20000, ']') + "]}",
  };
  auto outcome = [](const PageFileList& l) {
    std::string s = "path " + l.Path;
    for (const auto& e : l.Entries)
      s += fmt::format(" [{}|{}|{}|{}|{}]", e.Name, e.Path, e.Type, e.Size, e.ModifiedAt);
    return s;
  };
  for (const auto& body : bodies) {
    std::string whole, streamed;
    try {
      whole = outcome(json::decodeAs<PageFileList>(body));
    } catch (const std::exception& e) {
      whole = std::string("error ") + e.what();
    }
    try {
      PageFileList l;
      l.Path = decodePageFileList(body, {[&] { l.Entries.clear(); },
                                         [&](PageFileEntry&& e) { l.Entries.push_back(std::move(e)); }});
      streamed = outcome(l);
    } catch (const std::exception& e) {
      streamed = std::string("error ") + e.what();
    }
    EXPECT_EQ(streamed, whole) << body.substr(0, 200);
  }
}

}  // namespace
}  // namespace dz::api
