// Releases and the update feed: both stores keep archives byte for byte, the admin signs what
// it stores, and the feed and archives are served through a real HTTP server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <pugixml.hpp>
#include <sstream>

#include "PostgresServer.h"
#include "base/Base64.h"
#include "service/HttpServer.h"
#include "service/ReleaseAdmin.h"
#include "service/Service.h"
#include "service/Store.h"
#include "service/UpdateFeed.h"
#include "support/TempDir.h"

namespace lumarin::service {
namespace {

// Every byte value, a NUL among them: archives are not text.
std::string binaryArchive() {
  std::string bytes;
  for (int i = 0; i < 600; ++i) {
    bytes.push_back(static_cast<char>(i % 256));
  }
  return bytes;
}

std::string newPrivateKeyPem() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

bool verifies(const std::string& publicKey, const std::string& signature, const std::string& data) {
  const auto key = base64::decode(publicKey);
  const auto sig = base64::decode(signature);
  if (!key || !sig) {
    return false;
  }
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      pkey != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
      EVP_DigestVerify(ctx, sig->data(), sig->size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

Release release(std::string version, std::string shortVersion) {
  Release r;
  r.version = std::move(version);
  r.shortVersion = std::move(shortVersion);
  r.title = "Version " + r.shortVersion;
  r.notes = "<p>Fixes &amp; more</p>";
  r.fileName = "lumarin-" + r.shortVersion + ".tar.gz";
  r.edSignature = std::string(86, 'A') + "==";
  r.publishedAt = 1'772'366'400;
  return r;
}

class ReleaseStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string location = (dir_ / "service.db").string();
    if (GetParam() == "postgresql") {
      std::string whyNot;
      auto* server = test::PostgresServer::shared(whyNot);
      if (server == nullptr) {
        if (whyNot.starts_with("PostgreSQL server programs")) {
          GTEST_SKIP() << whyNot;
        }
        FAIL() << whyNot;
      }
      location = server->freshDatabase();
    }
    auto store = Store::open(location);
    ASSERT_TRUE(store.ok()) << store.error().message;
    store_ = std::move(store).value();
  }

  test::TempDir dir_;
  std::unique_ptr<Store> store_;
};

TEST_P(ReleaseStoreTest, ArchivesRoundTripByteForByteAndVersionsAreUnique) {
  const auto archive = binaryArchive();
  ASSERT_TRUE(store_->addRelease(release("41", "1.9"), archive).ok());
  ASSERT_TRUE(store_->addRelease(release("42", "1.10"), "x").ok());
  auto again = store_->addRelease(release("42", "1.10.1"), "y");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, Store::kDuplicate);

  auto listed = store_->releases();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ(listed->at(0).version, "41");
  EXPECT_EQ(listed->at(0).length, 600);
  EXPECT_EQ(listed->at(0).notes, "<p>Fixes &amp; more</p>");
  EXPECT_EQ(listed->at(1).shortVersion, "1.10");

  auto stored = store_->releaseArchive("41", "lumarin-1.9.tar.gz");
  ASSERT_TRUE(stored.ok() && stored.value());
  EXPECT_EQ(*stored.value(), archive);
  // The file name has to match too: a version alone does not hand out an archive.
  EXPECT_FALSE(store_->releaseArchive("41", "other.tar.gz").value().has_value());
  EXPECT_FALSE(store_->releaseArchive("43", "lumarin-1.9.tar.gz").value().has_value());
}

INSTANTIATE_TEST_SUITE_P(Backends, ReleaseStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& backend) { return backend.param; });

TEST(UpdateFeedTest, FeedListsNewestFirstWithOurNamespaceAndEscapedNotes) {
  auto a = release("41", "1.9");
  a.length = 600;
  auto b = release("42", "1.10");
  b.notes = "<ul><li>A ]]> B</li></ul>";
  b.title = "Spring & summer";
  const auto xml = renderUpdateFeed({a, b}, "https://updates.example.com");

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  const auto rss = doc.child("rss");
  EXPECT_STREQ(rss.attribute("xmlns:lumarin").value(), std::string(kUpdateNamespace).c_str());
  const auto first = rss.child("channel").child("item");
  EXPECT_STREQ(first.child_value("title"), "Spring & summer");
  // Markup in the notes is escaped text, whatever it holds.
  EXPECT_EQ(first.child("description").text().as_string(),
            std::string("<ul><li>A ]]> B</li></ul>"));
  const auto enclosure = first.child("enclosure");
  EXPECT_STREQ(enclosure.attribute("url").value(),
               "https://updates.example.com/updates/archives/42/lumarin-1.10.tar.gz");
  EXPECT_STREQ(enclosure.attribute("lumarin:version").value(), "42");
  EXPECT_STREQ(enclosure.attribute("lumarin:shortVersionString").value(), "1.10");
  EXPECT_STREQ(enclosure.attribute("type").value(), "application/octet-stream");
  const auto second = first.next_sibling("item");
  EXPECT_STREQ(second.child("enclosure").attribute("length").value(), "600");
  EXPECT_STREQ(second.child_value("pubDate"), "Sun, 01 Mar 2026 12:00:00 +0000");
  EXPECT_TRUE(second.next_sibling("item").empty());
}

TEST(UpdateFeedTest, Rfc822DatesAcrossEpochLeapDaysAndYears) {
  EXPECT_EQ(formatRfc822(0), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(formatRfc822(951'868'799), "Tue, 29 Feb 2000 23:59:59 +0000");
  EXPECT_EQ(formatRfc822(-1), "Wed, 31 Dec 1969 23:59:59 +0000");
}

TEST(UpdateFeedTest, ReleaseTokensAreSafePathSegments) {
  EXPECT_TRUE(isSafeReleaseToken("lumarin-1.10+b2_x.tar.gz"));
  for (const char* bad : {"", ".", "..", "a/b", "a b", "%2e", "a?b", "ü"}) {
    EXPECT_FALSE(isSafeReleaseToken(bad)) << bad;
  }
}

class ReleaseAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open((dir_ / "service.db").string());
    ASSERT_TRUE(store.ok());
    store_ = std::move(store).value();
    test::writeFile(dir_ / "lumarin-2.0.tar.gz", binaryArchive());
    test::writeFile(dir_ / "key.pem", newPrivateKeyPem());
    test::writeFile(dir_ / "notes.html", "<p>New</p>");
  }

  int admin(std::string_view command, const std::vector<std::string>& arguments) {
    out_.str("");
    err_.str("");
    return runReleaseAdmin(*store_, command, arguments, 1'772'366'400, out_, err_);
  }

  test::TempDir dir_;
  std::unique_ptr<Store> store_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ReleaseAdminTest, AddSignsWithThePrivateKeyAndPrintsItsPublicHalf) {
  ASSERT_EQ(admin("release-add",
                  {"--version", "200", "--short-version", "2.0", "--archive",
                   (dir_ / "lumarin-2.0.tar.gz").string(), "--private-key",
                   (dir_ / "key.pem").string(), "--notes", (dir_ / "notes.html").string()}),
            0)
      << err_.str();
  const auto marker = std::string("public key (LUMARIN_UPDATE_PUBLIC_KEY): ");
  const auto at = out_.str().find(marker);
  ASSERT_NE(at, std::string::npos) << out_.str();
  auto publicKey = out_.str().substr(at + marker.size());
  publicKey.pop_back();  // the line break

  const auto stored = store_->releases().value().at(0);
  EXPECT_EQ(stored.notes, "<p>New</p>");
  EXPECT_EQ(stored.fileName, "lumarin-2.0.tar.gz");
  EXPECT_EQ(stored.publishedAt, 1'772'366'400);
  EXPECT_TRUE(verifies(publicKey, stored.edSignature, binaryArchive()));
  EXPECT_FALSE(verifies(publicKey, stored.edSignature, binaryArchive() + "x"));

  EXPECT_EQ(admin("releases", {}), 0);
  EXPECT_NE(out_.str().find("1 release(s)"), std::string::npos);
}

TEST_F(ReleaseAdminTest, BadArgumentsAreRefusedAndStoreNothing) {
  const auto archive = (dir_ / "lumarin-2.0.tar.gz").string();
  const auto key = (dir_ / "key.pem").string();
  // Neither a key nor a signature; both; a signature that is not one; an unsafe version;
  // a missing archive; a key that is not Ed25519.
  EXPECT_EQ(
      admin("release-add", {"--version", "2", "--short-version", "2.0", "--archive", archive}), 2);
  EXPECT_EQ(admin("release-add", {"--version", "2", "--short-version", "2.0", "--archive", archive,
                                  "--private-key", key, "--signature", "AAAA"}),
            2);
  EXPECT_EQ(admin("release-add", {"--version", "2", "--short-version", "2.0", "--archive", archive,
                                  "--signature", "AAAA"}),
            2);
  EXPECT_EQ(admin("release-add", {"--version", "../2", "--short-version", "2.0", "--archive",
                                  archive, "--private-key", key}),
            2);
  EXPECT_EQ(admin("release-add", {"--version", "2", "--short-version", "2.0", "--archive",
                                  (dir_ / "missing.tar.gz").string(), "--private-key", key}),
            1);
  test::writeFile(dir_ / "not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  EXPECT_EQ(admin("release-add", {"--version", "2", "--short-version", "2.0", "--archive", archive,
                                  "--private-key", (dir_ / "not-a-key.pem").string()}),
            1);
  EXPECT_NE(err_.str().find("not a PEM private key"), std::string::npos) << err_.str();
  EXPECT_EQ(admin("release-add", {"--version", "2", "--bogus", "x"}), 2);
  EXPECT_TRUE(store_->releases().value().empty());

  // A signature made elsewhere is taken as it is.
  const std::string signature = base64::encode(std::vector<std::uint8_t>(64, 7));
  EXPECT_EQ(admin("release-add", {"--version", "2", "--short-version", "2.0", "--archive", archive,
                                  "--signature", signature}),
            0)
      << err_.str();
  EXPECT_EQ(store_->releases().value().at(0).edSignature, signature);
  EXPECT_EQ(admin("release-add", {"--version", "2", "--short-version", "2.0", "--archive", archive,
                                  "--signature", signature}),
            1);
}

TEST(ReleaseHttpTest, FeedAndArchivesAreServedAndUnknownArchivesAre404) {
  test::TempDir dir;
  auto store = Store::open((dir / "service.db").string());
  ASSERT_TRUE(store.ok());
  auto r = release("42", "1.10");
  ASSERT_TRUE(store.value()->addRelease(r, binaryArchive()).ok());
  Service::Options options;
  options.passwordIterations = 1000;
  Service service(*store.value(), options);
  HttpServer server(service, HttpServer::Options{});
  auto port = server.bind("127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  server.start();
  httplib::Client client("127.0.0.1", port.value());

  auto feed = client.Get(std::string(kUpdateFeedPath));
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->status, 200);
  EXPECT_EQ(feed->get_header_value("Content-Type"), "application/rss+xml; charset=utf-8");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(feed->body.c_str()));
  const std::string url = doc.select_node("//enclosure").node().attribute("url").value();
  // Without a public URL the link is path-absolute.
  EXPECT_EQ(url, "/updates/archives/42/lumarin-1.10.tar.gz");

  auto archive = client.Get(url);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->status, 200);
  EXPECT_EQ(archive->body, binaryArchive());
  EXPECT_EQ(archive->get_header_value("Content-Type"), "application/octet-stream");

  for (const char* missing :
       {"/updates/archives/42/other.tar.gz", "/updates/archives/43/lumarin-1.10.tar.gz",
        "/updates/archives/42", "/updates/archives/../42/lumarin-1.10.tar.gz"}) {
    auto answer = client.Get(missing);
    ASSERT_TRUE(answer) << missing;
    EXPECT_EQ(answer->status, 404) << missing;
  }
  auto post = client.Post(std::string(kUpdateFeedPath), "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  server.stop();
}

}  // namespace
}  // namespace lumarin::service
