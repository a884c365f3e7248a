/*
 * Runs the brokerage client against a scripted HTTP server and checks both the results and the
 * requests that server recorded. A typical test scripts the token route and the read it needs,
 * stores keys, calls the client and then inspects the recorded requests. State lives in two
 * places: the settings file under the test's folders and a token cache inside the client, which
 * storing keys clears. Time comes from env.now, so expiry is tested by moving that clock instead
 * of waiting.
 */
#include "brokerage/toss_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <nlohmann/json.hpp>

#include "platform/secrets.h"
#include "tests/brokerage/toss_fixture.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::read_file;
using testsupport::write_file;
using tosstest::failure_of;

namespace {

// An hour's lifetime on a clock the tests leave alone means one token lasts through a whole test.
const char* kTokenOk = R"({"access_token":"tok-1","token_type":"Bearer","expires_in":3600})";
// accountSeq is what goes into the account header of requests; accountNo is only stored beside it.
const char* kAccounts = R"({"result":[{"accountNo":"12345678901","accountSeq":7,"accountType":"BROKERAGE"}]})";

class TossTest : public ::testing::Test {
 protected:
  tosstest::Env env;
  tosstest::FakeToss server;

  fs::path shared() const { return toss::SHARED_CONFIG_PATH(); }
  fs::path legacy() const { return toss::CONFIG_PATH(); }
  Json shared_json() const { return Json::parse(read_file(shared())); }

  // Changes only the file, so tests can plant content that setup_credentials would not write, such
  // as plain secrets or damaged JSON.
  void write_shared(const std::string& text) {
    fs::create_directories(shared().parent_path());
    write_file(shared(), text);
  }
  // Goes through the real setup call, so besides writing the file it drops the cached token and
  // the stored account.
  void keys(const std::string& id = "cid", const std::string& secret = "csecret") {
    toss::setup_credentials(id, secret);
  }
  // A token server that hands out tok-1, tok-2, ... with the given lifetime (absent when < 0).
  void counting_tokens(int expires_in) {
    // The handler runs on the server's threads after this function has returned, so the counter is
    // atomic and owned by the handler through a shared pointer.
    auto n = std::make_shared<std::atomic<int>>(0);
    server.on("POST /oauth2/token", [n, expires_in](const httplib::Request&, httplib::Response& res) {
      Json b{{"access_token", "tok-" + std::to_string(++*n)}, {"token_type", "Bearer"}};
      if (expires_in >= 0) b["expires_in"] = expires_in;
      res.set_content(b.dump(), "application/json");
    });
  }
  void trading_ok() { server.json("GET /api/v1/stocks/*/investor-trading", 200, R"({"result":{"records":[]}})"); }
};

// ---- settings file ----------------------------------------------------------------------------

TEST_F(TossTest, LocationsFollowTheStorageFolders) {
  // The Korean names pass through u8path because Windows would read a plain narrow string in its
  // local code page.
  EXPECT_EQ(toss::SHARED_CONFIG_DIR(), env.dir() / "local" / fs::u8path("라온마루"));
  EXPECT_EQ(shared(), env.dir() / "local" / fs::u8path("라온마루/토스api_설정.json"));
  EXPECT_EQ(legacy(), env.dir() / "base" / fs::u8path("토스api_설정.json"));
  EXPECT_EQ(toss::TOKEN_URL(), server.base() + "/oauth2/token");
}

TEST_F(TossTest, LegacyFileIsCopiedOnceWithTheSecretProtected) {
  const std::string old = R"({"client_id": "legacy-id", "client_secret": "legacy-secret", "메모": "그대로"})";
  write_file(legacy(), old);
  ASSERT_FALSE(fs::exists(shared()));

  // Asking whether keys exist is enough to trigger the copy: the shared file is absent before this
  // call and present after it.
  EXPECT_TRUE(toss::is_configured());
  ASSERT_TRUE(fs::exists(shared()));
  EXPECT_EQ(read_file(legacy()), old) << "legacy file stays unchanged";
  Json j = shared_json();
  EXPECT_EQ(j["client_id"], "legacy-id");
  EXPECT_EQ(j["메모"], "그대로");
  ASSERT_TRUE(j["client_secret"].is_string());
  // The copy is not byte for byte: the secret is sealed on the way, while the unknown member is
  // carried over unchanged.
  EXPECT_TRUE(secrets::is_protected(j["client_secret"].get<std::string>()));
  EXPECT_THAT(read_file(shared()), Not(HasSubstr("legacy-secret")));

  // The token request carries the unprotected secret.
  server.json("POST /oauth2/token", 200, kTokenOk);
  trading_ok();
  EXPECT_NO_THROW(toss::fetch_investor_trading("005930"));
  auto tok = server.of("POST", "/oauth2/token");
  ASSERT_EQ(tok.size(), 1u);
  EXPECT_EQ(tok[0].param("client_secret"), "legacy-secret");

  // Once the shared file exists the legacy file is never read again.
  write_file(legacy(), R"({"client_id": "changed", "client_secret": "x"})");
  // The legacy file now holds other keys, yet the first id is still returned: once the shared file
  // exists, edits to the old one have no effect.
  EXPECT_EQ(toss::_load_config()["client_id"], "legacy-id");
}

TEST_F(TossTest, SharedFileWinsOverLegacyAndDamagedSharedFileCountsAsEmpty) {
  write_file(legacy(), R"({"client_id": "legacy-id", "client_secret": "legacy-secret"})");
  write_shared(R"({"client_id": "shared-id", "client_secret": "shared-secret"})");
  EXPECT_EQ(toss::_load_config()["client_id"], "shared-id");

  // Broken JSON, an array, a bare string and an empty file are all treated as an empty object. The
  // usable legacy file is not a fallback here, because the existence of the shared file decides,
  // not its content.
  for (const char* damaged : {"{not json", "[1, 2]", "\"text\"", ""}) {
    write_shared(damaged);
    EXPECT_FALSE(toss::is_configured()) << damaged;
    EXPECT_EQ(toss::_load_config(), Json::object()) << damaged;
  }
  keys("new-id", "new-secret");  // a damaged file is overwritten at the next save
  EXPECT_EQ(shared_json()["client_id"], "new-id");
}

TEST_F(TossTest, UnwritableFolderLeavesLegacyUnmigratedAndEmpty) {
  write_file(legacy(), R"({"client_id": "legacy-id", "client_secret": "legacy-secret"})");
  // A file where the settings folder should be: no folder can be made there.
  fs::create_directories(env.dir() / "local");
  // With a regular file in the folder's place, reading quietly reports no keys, but saving throws,
  // so a user storing keys learns that they were not kept.
  write_file(toss::SHARED_CONFIG_DIR(), "blocked");
  EXPECT_FALSE(toss::is_configured());
  EXPECT_THROW(keys(), std::runtime_error);
  // The failed copy is not remembered: once the obstacle is gone, the next question about the keys
  // migrates the legacy file.
  fs::remove(toss::SHARED_CONFIG_DIR());
  EXPECT_TRUE(toss::is_configured()) << "legacy file still there for the next attempt";
  EXPECT_TRUE(fs::exists(shared()));
}

TEST_F(TossTest, SetupCredentialsTrimsKeepsUnknownMembersAndForgetsTheAccount) {
  write_shared(R"({"client_id": "old", "account_seq": 3, "account_no": "111", "추가": {"a": [1, 2]}})");
  // Surrounding blanks, tabs and line breaks, as come with pasted keys, are cut off. The stored
  // account belonged to the old keys and a stored account is used without a lookup, so it must go
  // when the keys change.
  keys("  cid\t", "\n csecret  ");
  Json j = shared_json();
  EXPECT_EQ(j["client_id"], "cid");
  EXPECT_FALSE(j.contains("account_seq"));
  EXPECT_FALSE(j.contains("account_no"));
  EXPECT_EQ(j["추가"], Json::parse(R"({"a": [1, 2]})"));
  EXPECT_EQ(secrets::unprotect(j["client_secret"].get<std::string>()), "csecret");

  const std::string text = read_file(shared());
  // The file is checked as text because parsing would hide its form: no byte order mark, two-space
  // indentation and Korean written directly.
  EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
  EXPECT_THAT(text, HasSubstr("\n  \"client_id\": \"cid\""));
  EXPECT_THAT(text, HasSubstr("\"추가\""));  // written as itself, not \uXXXX
  EXPECT_TRUE(toss::is_configured());
}

#ifndef _WIN32
// On Windows the per-user folder's own access rules and DPAPI keep the secret the user's.
TEST_F(TossTest, SettingsFileIsOwnerOnly) {
  keys();
  struct stat st {};
  ASSERT_EQ(::stat(shared().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file that an older version left readable by others is tightened at the next save.
  fs::permissions(shared(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  // The file starts this save as 0604, so the save has to set the mode on an existing file too,
  // not only when it creates one.
  keys("b", "c");
  ASSERT_EQ(::stat(shared().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

TEST_F(TossTest, ConfiguredNeedsIdAndUsableSecret) {
  const struct {
    const char* file;
    bool configured;
  } cases[] = {
      {R"({"client_id": "a", "client_secret": "plain-from-older-version"})", true},
      {R"({"client_id": "", "client_secret": "s"})", false},
      {R"({"client_id": "a", "client_secret": ""})", false},
      {R"({"client_id": "a"})", false},
      {R"({"client_secret": "s"})", false},
      {R"({"client_id": 5, "client_secret": "s"})", false},
      {R"({"client_id": "a", "client_secret": "aesgcm:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})", false},
      {R"({"client_id": "a", "client_secret": "dpapi:AAAA"})", false},
  };
  // A plain secret is accepted so that older files keep working. An empty, missing or non-text
  // member counts as not set, and so does a protected secret that cannot be opened.
  for (const auto& c : cases) {
    write_shared(c.file);
    EXPECT_EQ(toss::is_configured(), c.configured) << c.file;
  }
}

#ifndef _WIN32
// Windows binds the secret to the user's account (DPAPI); wine knows no second account.
TEST_F(TossTest, SecretFromAnotherUserIsNoSecretAndNothingIsRequested) {
  keys();
  {
    // Another user's key folder: the stored secret cannot be opened there.
    testsupport::TempDir other;
    // Declared after the folder it points to, so it is destroyed first and the variable is back
    // before the folder disappears. The check after the block relies on the original key folder
    // being in force again.
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", (other / "config").string());
    EXPECT_FALSE(toss::is_configured());
    const std::string error = failure_of([&] { return toss::fetch_investor_trading("005930"); });
    EXPECT_EQ(error, "토스증권 API 키가 설정되지 않았습니다.");
    // Missing keys are noticed before any connection is made, so not even a token request goes
    // out.
    EXPECT_TRUE(server.seen().empty());
  }
  EXPECT_TRUE(toss::is_configured());
}
#endif

TEST_F(TossTest, PlainSecretIsWrittenProtectedAtTheNextSave) {
  write_shared(R"({"client_id": "cid", "client_secret": "plain-secret"})");
  server.json("POST /oauth2/token", 200, kTokenOk);
  server.json("GET /api/v1/accounts", 200, kAccounts);
  server.json("GET /api/v1/holdings", 200, R"({"result":{}})");
  ASSERT_NO_THROW(toss::fetch_holdings());  // account discovery saves the settings
  Json j = shared_json();
  EXPECT_EQ(j["account_seq"], 7);
  EXPECT_EQ(j["account_no"], "12345678901");
  // The test did not ask for the secret to be changed: saving the account rewrote the whole file,
  // and each save protects a secret that is still plain.
  EXPECT_TRUE(secrets::is_protected(j["client_secret"].get<std::string>()));
  EXPECT_EQ(secrets::unprotect(j["client_secret"].get<std::string>()), "plain-secret");
}

// ---- token cache ------------------------------------------------------------------------------

TEST_F(TossTest, TokenReuseWindowAndExpiry) {
  // A token is renewed 60 seconds before it expires. With 3600 seconds it is reused at 3539 and
  // replaced at 3540. Without expires_in a day is assumed, so the limit is 86400 - 60 = 86340.
  // Lifetimes of 60 seconds or less leave no reuse window, and -1 in reused skips that check.
  const struct {
    int expires_in;  // < 0: absent
    double reused;   // seconds after issue at which the token is still reused
    double renewed;  // seconds after issue from which a new one is requested
  } cases[] = {
      {3600, 3539.0, 3540.0},
      {-1, 86339.0, 86340.0},
      {60, -1.0, 0.0},  // never reused
      {30, -1.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in);
    // Each case starts with no cached token, an empty request record and a new counter, so the
    // names start at tok-1 again and the expected count stays at two.
    toss::detail::reset_token_cache();
    server.clear();
    counting_tokens(c.expires_in);
    keys();
    const double t0 = env.now;
    EXPECT_EQ(toss::_get_access_token(), "tok-1");
    if (c.reused >= 0) {
      env.now = t0 + c.reused;
      EXPECT_EQ(toss::_get_access_token(), "tok-1");
    }
    env.now = t0 + c.renewed;
    EXPECT_EQ(toss::_get_access_token(), "tok-2");
    EXPECT_EQ(server.count("POST", "/oauth2/token"), 2u);
    // Moves the clock past this case's tokens: the longest-lived one is issued at 86340 and lasts
    // 86400, so it ends at 172740, before 200000.
    env.now = t0 + 200000;
  }
}

TEST_F(TossTest, TokenRequestIsAFormPostWithTheClientCredentials) {
  counting_tokens(3600);
  keys("my-id", "my-secret");
  toss::_get_access_token();
  auto tok = server.of("POST", "/oauth2/token");
  ASSERT_EQ(tok.size(), 1u);
  EXPECT_THAT(tok[0].headers["Content-Type"], HasSubstr("application/x-www-form-urlencoded"));
  // The keys travel in the form body only, not as an Authorization header as well.
  EXPECT_EQ(tok[0].headers.count("Authorization"), 0u);
  EXPECT_EQ(tok[0].param("grant_type"), "client_credentials");
  EXPECT_EQ(tok[0].param("client_id"), "my-id");
  EXPECT_EQ(tok[0].param("client_secret"), "my-secret");
}

TEST_F(TossTest, NewKeysForgetTheToken) {
  counting_tokens(3600);
  keys();
  EXPECT_EQ(toss::_get_access_token(), "tok-1");
  keys("other", "keys");
  // The clock has not moved, so tok-1 would still be fresh. Only the change of keys explains the
  // second request.
  EXPECT_EQ(toss::_get_access_token(), "tok-2");
}

TEST_F(TossTest, StoringKeysDoesNotWaitForATokenRequestAndDropsItsToken) {
  // entered tells the test that the request has reached the server, and release lets the server
  // answer. Together they fix the order without sleeps.
  std::promise<void> entered, release;
  // A shared future can be copied into the handler by value, which a plain one does not allow.
  auto release_f = release.get_future().share();
  auto n = std::make_shared<std::atomic<int>>(0);
  server.on("POST /oauth2/token", [&entered, release_f, n](const httplib::Request&, httplib::Response& res) {
    // Only the first request waits. The one made later with the new keys must pass straight
    // through.
    if (++*n == 1) {
      entered.set_value();
      release_f.wait();  // the first request hangs until the keys have been replaced
    }
    res.set_content(Json{{"access_token", "tok-" + std::to_string(n->load())}, {"expires_in", 3600}}.dump(),
                    "application/json");
  });
  keys("old-id", "old-secret");
  auto first = std::async(std::launch::async, [] { return toss::_get_access_token(); });
  entered.get_future().wait();
  // If storing keys waited for the running request, the test would hang here, because release is
  // set only afterwards.
  keys("new-id", "new-secret");  // returns while the request is still in flight
  release.set_value();
  // The caller who was already waiting still receives the token it asked for, but that token must
  // not enter the cache: it belongs to the replaced keys.
  EXPECT_EQ(first.get(), "tok-1");
  EXPECT_EQ(toss::_get_access_token(), "tok-2") << "the old keys' token is not kept";
  auto tok = server.of("POST", "/oauth2/token");
  ASSERT_EQ(tok.size(), 2u);
  EXPECT_EQ(tok[1].param("client_id"), "new-id");
}

TEST_F(TossTest, TokenFailureTexts) {
  keys("cid-1234", "csecret-5678");
  // The server's error_description is preferred, and the raw body stands in when there is none. A
  // 200 answer without a usable access_token is a failure with its own text. Key values found in
  // the server's text are replaced by ***.
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {401, R"({"error":"invalid_client","error_description":"Client authentication failed."})",
       "토스증권 인증 실패: Client authentication failed."},
      {400, R"({"error":"invalid_request"})", R"(토스증권 인증 실패: {"error":"invalid_request"})"},
      {503, "Service down", "토스증권 인증 실패: Service down"},
      // A server that echoes what it was sent: the keys never reach the text.
      {401, R"({"error_description":"bad client cid-1234 / csecret-5678"})",
       "토스증권 인증 실패: bad client *** / ***"},
      {200, "not json", "토스증권 인증 응답의 형식이 올바르지 않습니다."},
      {200, R"({"token_type":"Bearer"})", "토스증권 인증 응답의 형식이 올바르지 않습니다."},
  };
  for (const auto& c : cases) {
    server.json("POST /oauth2/token", c.status, c.body);
    const std::string error = failure_of([&] { return toss::fetch_investor_trading("005930"); });
    EXPECT_EQ(error, c.error) << c.body;
  }
  // Without a token the read itself must not be sent, in any of the cases.
  EXPECT_EQ(server.count("GET", "/api/v1/stocks/*/investor-trading"), 0u);
}

// A server that echoes the posted form, in whatever encoding: no form of the keys reaches the text.
TEST_F(TossTest, EchoedFormShowsNoEncodingOfTheKeys) {
  // The keys contain a space and characters that a form has to escape. The pieces searched for
  // below are plain letters and digits, which look the same in each encoding, so a leak shows up
  // however the server writes it.
  keys("cid 7731", "Zq+Wv/ 9=&Xk");
  const struct {
    const char* what;
    std::function<std::string(std::string)> echo;
  } cases[] = {
      {"as posted", [](std::string b) { return b; }},
      {"lower-case escapes",
       [](std::string b) {
         // Escapes are valid in either case, so %2B may come back as %2b, and a search for the
         // posted spelling alone would miss it. The bound keeps both digits after the percent sign
         // inside the string.
         for (size_t i = 0; i + 2 < b.size(); ++i)
           if (b[i] == '%')
             b[i + 1] = static_cast<char>(std::tolower(b[i + 1])), b[i + 2] = static_cast<char>(std::tolower(b[i + 2]));
         return b;
       }},
      {"form-encoded spaces",
       [](std::string b) {
         // Turns an escaped space into the other form spelling: cid%207731 becomes cid+7731.
         for (size_t p = b.find("%20"); p != std::string::npos; p = b.find("%20")) b.replace(p, 3, "+");
         return b;
       }},
  };
  for (const auto& c : cases) {
    server.on("POST /oauth2/token", [&c](const httplib::Request& req, httplib::Response& res) {
      res.status = 401;
      res.set_content(Json{{"error_description", "bad form: " + c.echo(req.body)}}.dump(), "application/json");
    });
    const std::string error = failure_of([&] { return toss::fetch_investor_trading("005930"); });
    ASSERT_NE(error, "");
    // Finding the masked fields proves that the echoed form did reach the error text, so the
    // missing key pieces below are due to masking and not to a dropped body.
    EXPECT_THAT(error, HasSubstr("client_id=***")) << c.what;
    EXPECT_THAT(error, HasSubstr("client_secret=***")) << c.what;
    for (const char* piece : {"7731", "Zq", "Wv", "Xk"}) EXPECT_THAT(error, Not(HasSubstr(piece))) << c.what;
  }
}

// Requests with the keys or a bearer token go nowhere but where they were sent: a redirect to
// another origin (here another port) or to plain http is refused before anything is sent there.
TEST_F(TossTest, CredentialsNeverFollowARedirect) {
  tosstest::FakeToss elsewhere;
  // Points the client at server explicitly now that a second fake exists, so elsewhere can be
  // reached only through a redirect.
  sources::set("toss", server.base());
  elsewhere.json("POST /oauth2/token", 200, kTokenOk);
  elsewhere.json("GET /api/v1/holdings", 200, R"({"result":{}})");
  server.json("POST /oauth2/token2", 200, kTokenOk);
  auto redirect = [](int status, std::string location) {
    // The handler outlives this call, so it keeps its own copies of the status and the location.
    return [status, location](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", location);
    };
  };
  keys();
  const struct {
    int status;
    std::string location;
  } token_cases[] = {
      {307, elsewhere.base() + "/oauth2/token"},
      {308, elsewhere.base() + "/oauth2/token"},
      {302, elsewhere.base() + "/oauth2/token"},
      {308, "/oauth2/token2"},  // same host, but plain http
  };
  // 307 and 308 ask the client to repeat the POST with its body, which here holds the secret,
  // while 302 is commonly followed with a GET. All of them must end in the same refusal.
  for (const auto& c : token_cases) {
    server.on("POST /oauth2/token", redirect(c.status, c.location));
    const std::string error = failure_of([&] { return toss::fetch_investor_trading("005930"); });
    EXPECT_NE(error, "") << c.status << " " << c.location;
    EXPECT_THAT(error, HasSubstr("인증 정보가 담긴 요청을 다른 주소로 보내지 않았습니다")) << error;
    EXPECT_THAT(error, Not(HasSubstr("csecret")));
  }
  EXPECT_TRUE(elsewhere.seen().empty());
  // The target on the same server would have issued a token, so a count of zero shows that the
  // redirect was refused and not that it merely failed.
  EXPECT_EQ(server.count("POST", "/oauth2/token2"), 0u);

  // A bearer token is not handed on either.
  server.json("POST /oauth2/token", 200, kTokenOk);
  server.json("GET /api/v1/accounts", 200, kAccounts);
  // The token route works again by now, so the client holds a bearer token when the read is
  // redirected.
  server.on("GET /api/v1/holdings", redirect(307, elsewhere.base() + "/api/v1/holdings"));
  const std::string error = failure_of([&] { return toss::fetch_holdings(); });
  EXPECT_NE(error, "");
  EXPECT_THAT(error, HasSubstr("인증 정보가 담긴 요청을 다른 주소로 보내지 않았습니다"));
  EXPECT_TRUE(elsewhere.seen().empty());
}

// Settings restored from another PC: the client reports a secret it cannot read, which is not
// the same as no keys at all.
TEST_F(TossTest, SecretOfAnotherMachineIsToldApartFromNoKeys) {
  // No settings file exists yet, so there is no secret that could be unreadable.
  EXPECT_FALSE(toss::secret_unreadable());
  write_shared(R"({"client_id": "cid", "client_secret": "plain"})");
  EXPECT_FALSE(toss::secret_unreadable());
  keys();
  EXPECT_FALSE(toss::secret_unreadable());
#ifdef _WIN32
  // A DPAPI value sealed for another account or machine does not open here.
  write_shared(R"({"client_id": "cid", "client_secret": "dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA"})");
#else
  testsupport::TempDir other;
  // The secret was sealed by keys() with the previous key folder. Pointing to an empty one leaves
  // the file as it was but makes the secret impossible to open.
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", (other / "config").string());
#endif
  EXPECT_FALSE(toss::is_configured());
  // is_configured is false both here and when no keys were stored; only this second question tells
  // the two apart.
  EXPECT_TRUE(toss::secret_unreadable());
}

// ---- reads ------------------------------------------------------------------------------------

TEST_F(TossTest, InvestorTradingQueryAndResult) {
  server.json("POST /oauth2/token", 200, kTokenOk);
  server.json("GET /api/v1/stocks/*/investor-trading", 200,
              R"({"result":{"nextUntil":"2026-07-15","records":[{"date":"2026-07-17"},{"date":"2026-07-16"}]}})");
  keys();

  Json r;
  // 250 exceeds the page limit, so the request carries count=100; the call without a count asks
  // for 10. The server's records member comes back as items.
  ASSERT_NO_THROW(r = toss::fetch_investor_trading("005930", 250));
  EXPECT_EQ(r["items"].size(), 2u);
  EXPECT_EQ(r["items"][0]["date"], "2026-07-17");
  EXPECT_EQ(r["nextUntil"], "2026-07-15");
  EXPECT_NO_THROW(toss::fetch_investor_trading("005930", 30, "2026-07-15"));
  EXPECT_NO_THROW(toss::fetch_investor_trading("000660"));

  auto calls = server.of("GET", "/api/v1/stocks/*/investor-trading");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].path, "/api/v1/stocks/005930/investor-trading");
  EXPECT_EQ(calls[0].param("count"), "100");
  EXPECT_FALSE(calls[0].has_param("until"));
  EXPECT_EQ(calls[1].param("count"), "30");
  EXPECT_EQ(calls[1].param("until"), "2026-07-15");
  EXPECT_EQ(calls[2].path, "/api/v1/stocks/000660/investor-trading");
  EXPECT_EQ(calls[2].param("count"), "10");
  for (const auto& c : calls) {
    EXPECT_EQ(c.headers.at("Authorization"), "Bearer tok-1");
    // Investor trading is market data, so it must work without an account: no account header is
    // sent and no account lookup is made.
    EXPECT_EQ(c.headers.count("X-Tossinvest-Account"), 0u) << "no account needed";
  }
  EXPECT_EQ(server.count("GET", "/api/v1/accounts"), 0u);
  EXPECT_EQ(server.count("POST", "/oauth2/token"), 1u);
}

TEST_F(TossTest, InvestorTradingWithoutRecordsOrCursor) {
  server.json("POST /oauth2/token", 200, kTokenOk);
  keys();
  // A null cursor, a missing one and a missing result look the same to callers: an empty array and
  // an empty string, so they can loop without checking for null.
  for (const char* body : {R"({"result":{"nextUntil":null,"records":[]}})", R"({"result":{}})", R"({})"}) {
    server.json("GET /api/v1/stocks/*/investor-trading", 200, body);
    Json r;
    ASSERT_NO_THROW(r = toss::fetch_investor_trading("005930")) << body;
    EXPECT_EQ(r["items"], Json::array()) << body;
    EXPECT_EQ(r["nextUntil"], "") << body;
  }
}

TEST_F(TossTest, CodeCannotLeaveItsPathSegment) {
  server.json("POST /oauth2/token", 200, kTokenOk);
  trading_ok();
  keys();
  // Unescaped, the slashes would climb out of the stocks path and the question mark would cut off
  // the rest of it.
  toss::fetch_investor_trading("../../accounts?x=1");
  auto all = server.seen();
  ASSERT_EQ(all.size(), 2u);
  // The first recorded request is the token's, the second the read. rfind with position 0 tests
  // whether the path starts with the prefix.
  EXPECT_EQ(all[1].path.rfind("/api/v1/stocks/", 0), 0u);
  EXPECT_THAT(all[1].path, HasSubstr("investor-trading"));
}

TEST_F(TossTest, HoldingsCopiesResultMembersWithTheAccountHeader) {
  server.json("POST /oauth2/token", 200, kTokenOk);
  server.json("GET /api/v1/accounts", 200,
              R"({"result":[{"accountNo":"900","accountSeq":2,"accountType":"PENSION"},
                            {"accountNo":"901","accountSeq":5,"accountType":"BROKERAGE"},
                            {"accountNo":"902","accountSeq":6,"accountType":"BROKERAGE"}]})");
  server.json("GET /api/v1/holdings", 200,
              R"({"result":{"totalPurchaseAmount":{"krw":"6500000","usd":null},"items":[{"symbol":"005930"}]}})");
  server.json("GET /api/v1/buying-power", 200, R"({"result":{"currency":"USD","cashBuyingPower":"1234.5"}})");
  keys();

  Json h;
  ASSERT_NO_THROW(h = toss::fetch_holdings());
  EXPECT_EQ(h["totalPurchaseAmount"]["krw"], "6500000");
  EXPECT_EQ(h["items"][0]["symbol"], "005930");
  Json b;
  ASSERT_NO_THROW(b = toss::fetch_buying_power("USD"));
  EXPECT_EQ(b["cashBuyingPower"], "1234.5");

  EXPECT_EQ(server.count("GET", "/api/v1/accounts"), 1u) << "the account is found once";
  Json j = shared_json();
  // The pension account comes first in the list but is skipped, and 5 is taken over 6 because it
  // comes earlier.
  EXPECT_EQ(j["account_seq"], 5) << "first brokerage account in list order";
  EXPECT_EQ(j["account_no"], "901");
  auto bp = server.of("GET", "/api/v1/buying-power");
  ASSERT_EQ(bp.size(), 1u);
  EXPECT_EQ(bp[0].param("currency"), "USD");
  // The account saved during the holdings read is reused here, turned from the number 5 into
  // header text.
  EXPECT_EQ(bp[0].headers["X-Tossinvest-Account"], "5");
  EXPECT_EQ(bp[0].headers["Authorization"], "Bearer tok-1");
}

TEST_F(TossTest, HoldingsWithoutResultIsOkWithNoMembers) {
  server.json("POST /oauth2/token", 200, kTokenOk);
  server.json("GET /api/v1/accounts", 200, kAccounts);
  keys();
  // A successful answer without a result is an empty object, not an error, unlike the malformed
  // bodies that the test of HTTP failures covers.
  for (const char* body : {"{}", R"({"result":null})"}) {
    server.json("GET /api/v1/holdings", 200, body);
    Json r;
    ASSERT_NO_THROW(r = toss::fetch_holdings()) << body;
    EXPECT_EQ(r, Json::object()) << body;
  }
}

TEST_F(TossTest, NoBrokerageAccountFailsOnlyTheAccountReads) {
  server.json("POST /oauth2/token", 200, kTokenOk);
  server.json("GET /api/v1/holdings", 200, R"({"result":{}})");
  trading_ok();
  keys();
  for (const char* accounts :
       {R"({"result":[{"accountNo":"1","accountSeq":1,"accountType":"PENSION"}]})", R"({"result":[]})", R"({})"}) {
    server.json("GET /api/v1/accounts", 200, accounts);
    const std::string error = failure_of([&] { return toss::fetch_holdings(); });
    EXPECT_EQ(error, "종합매매(BROKERAGE) 계좌를 찾을 수 없습니다.") << accounts;
    EXPECT_EQ(failure_of([] { return toss::fetch_buying_power(); }), "종합매매(BROKERAGE) 계좌를 찾을 수 없습니다.");
    // Only the reads that need an account may fail. This one shares the token but not the account
    // lookup.
    EXPECT_NO_THROW(toss::fetch_investor_trading("005930"));
  }
  EXPECT_EQ(server.count("GET", "/api/v1/holdings"), 0u);
}

TEST_F(TossTest, StoredAccountSeqZeroOrEmptyIsDiscoveredAgain) {
  server.json("POST /oauth2/token", 200, kTokenOk);
  server.json("GET /api/v1/accounts", 200, kAccounts);
  server.json("GET /api/v1/holdings", 200, R"({"result":{}})");
  keys();
  // The sealed secret is reused in the files written below, so the keys stay usable while only the
  // account member changes.
  const std::string secret = shared_json()["client_secret"];
  size_t expected_lookups = 0;
  for (const char* seq : {"0", "\"\"", "null", "\"0\""}) {
    write_shared(R"({"client_id": "cid", "client_secret": ")" + secret + R"(", "account_seq": )" + seq + "}");
    ASSERT_NO_THROW(toss::fetch_holdings()) << seq;
    // Zero, an empty string, null and the text "0" all count as no account, so each round adds
    // exactly one lookup. The number found is saved, which the next round then overwrites.
    EXPECT_EQ(server.count("GET", "/api/v1/accounts"), ++expected_lookups) << seq;
    EXPECT_EQ(shared_json()["account_seq"], 7);
  }
  // A usable stored number is trusted as it is: 42 goes into the header although the server's
  // account list names 7, and the lookup count stays where it was.
  write_shared(R"({"client_id": "cid", "client_secret": ")" + secret + R"(", "account_seq": 42})");
  ASSERT_NO_THROW(toss::fetch_holdings());
  EXPECT_EQ(server.count("GET", "/api/v1/accounts"), expected_lookups);
  EXPECT_EQ(server.of("GET", "/api/v1/holdings").back().headers["X-Tossinvest-Account"], "42");
}

TEST_F(TossTest, HttpFailuresBecomeKoreanTexts) {
  server.json("POST /oauth2/token", 200, kTokenOk);
  server.json("GET /api/v1/accounts", 200, kAccounts);
  keys();
  // The text combines the status, its standard reason phrase and the server's message when there
  // is one; an empty message or an HTML body leaves the first two. A 200 answer still fails when
  // the body is not an object or its result is not one.
  const struct {
    int status;
    std::string body;
    std::vector<std::string> parts;
  } cases[] = {
      {404,
       R"({"error":{"requestId":"r1","code":"account-not-found","message":"계좌를 찾을 수 없습니다."}})",
       {"404", "Not Found", "계좌를 찾을 수 없습니다."}},
      {500, "<html>oops</html>", {"500", "Internal Server Error"}},
      {429, R"({"error":{"code":"rate-limit-exceeded","message":""}})", {"429", "Too Many Requests"}},
      {200, "<html>not json</html>", {"형식"}},
      {200, R"([1,2])", {"형식"}},
      {200, R"({"result":[1]})", {"형식"}},
  };
  for (const auto& c : cases) {
    server.json("GET /api/v1/holdings", c.status, c.body);
    const std::string error = failure_of([&] { return toss::fetch_holdings(); });
    EXPECT_NE(error, "") << c.body;
    for (const auto& p : c.parts) EXPECT_THAT(error, HasSubstr(p)) << c.body;
    EXPECT_THAT(error, Not(HasSubstr("tok-1")));
  }
}

TEST_F(TossTest, UnreachableServerIsAFailureRecord) {
  keys();
  // Nothing normally listens on port 1 of the loopback address, so the connection is refused at
  // once and no timeout has to pass.
  sources::set("toss", "http://127.0.0.1:1");
  const std::string error = failure_of([&] { return toss::fetch_investor_trading("005930"); });
  EXPECT_NE(error, "");
  EXPECT_THAT(error, Not(HasSubstr("csecret")));
  EXPECT_NE(failure_of([] { return toss::fetch_holdings(); }), "");
}

TEST_F(TossTest, RefusedTokenIsRequestedAfreshOnTheNextCall) {
  counting_tokens(3600);
  // Shared with the handler so that the test can change which token the server accepts between two
  // calls.
  auto valid = std::make_shared<std::string>("tok-1");
  server.on("GET /api/v1/stocks/*/investor-trading", [valid](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer " + *valid) {
      res.status = 401;
      res.set_content(R"({"error":{"code":"invalid-token","message":"유효하지 않은 토큰입니다."}})",
                      "application/json");
      return;
    }
    res.set_content(R"({"result":{"records":[]}})", "application/json");
  });
  keys();
  EXPECT_NO_THROW(toss::fetch_investor_trading("005930"));
  *valid = "tok-2";  // another program with the same keys took a new token
  // The cached tok-1 is fresh by the clock but refused by the server. The client fails this call
  // instead of retrying and discards the token, so the next call requests tok-2.
  const std::string error = failure_of([&] { return toss::fetch_investor_trading("005930"); });
  EXPECT_NE(error, "");
  EXPECT_THAT(error, HasSubstr("401"));
  EXPECT_THAT(error, Not(HasSubstr("tok-")));
  EXPECT_NO_THROW(toss::fetch_investor_trading("005930"));
  // One request for tok-1 and one for tok-2: the refused call itself did not ask for a token.
  EXPECT_EQ(server.count("POST", "/oauth2/token"), 2u);
}

TEST_F(TossTest, ConcurrentReadsShareOneToken) {
  counting_tokens(3600);
  trading_ok();
  keys();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // The threads start with an empty cache, so several may find no token at the same time. Those
  // must wait for the one request under way; where a new token revokes the last, separate requests
  // would invalidate each other.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Successes are counted atomically and checked after the joins, so the assertions run on the
      // test's own thread.
      if (failure_of([] { return toss::fetch_investor_trading("005930"); }).empty()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(server.count("POST", "/oauth2/token"), 1u);
}

}  // namespace
