// Registration: the refresh delay, the table's cells, the REGISTER as built and printed, and
// the step's handling of failing handlers. Nothing here is sent (no send socket is set), so
// the exchanges with real registrars live in test_reg_interop.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sip/config.h"
#include "sip/records.h"
#include "sip/writer.h"
#include "ua/core.h"
#include "ua/digest.h"
#include "ua/registration.h"

namespace {

TEST(RegRefreshDelay, GrantedExpiryToDelay) {
  struct Case {
    int expiry, delay;
  } cases[] = {
      {3600, 3590}, {16, 6}, {15, 5},
      {11, UA_REG_MIN_INTERVAL},  // 1 s would make a REGISTER loop
      {10, 7},                    // three quarters, whole seconds
      {8, 6}, {1, UA_REG_MIN_INTERVAL}, {0, UA_REG_MIN_INTERVAL}, {-5, UA_REG_MIN_INTERVAL},
  };
  for (const auto& c : cases) EXPECT_EQ(ua_reg_refresh_delay(c.expiry), c.delay) << c.expiry;
}

TEST(RegTable, CellsOfTheMachine) {
  ASSERT_EQ(ua_reg_table_build(), 0);
  const RegStateTable* t = ua_reg_table();
  struct Cell {
    int state, event;
    RegHandler handler;
    int next;
  };
  const Cell cells[] = {
      {REG_INIT_STATE, EVENT_REG_INIT_TIMEOUT, ua_reg_report_unregistered, REG_INACTIVE_STATE},
      {REG_INIT_STATE, EVENT_REG_OK_RESPONSE, ua_reg_on_ok, REGISTERED_STATE},
      {REG_INIT_STATE, EVENT_REG_CHALLENGE_RESPONSE, ua_reg_on_challenge, REG_INIT_STATE},
      {REG_INIT_STATE, EVENT_REG_SERVICE_UNAVAILABLE_RESPONSE, ua_reg_on_unavailable, REG_INIT_STATE},
      {REG_INACTIVE_STATE, EVENT_REG_OK_RESPONSE, ua_reg_report_unregistered, REG_INACTIVE_STATE},
      {REG_INACTIVE_STATE, EVENT_REG_GUI_TRIGGER, ua_reg_start, REG_INIT_STATE},
      {REGISTERED_STATE, EVENT_REG_EXPIRY_TIMEOUT, ua_reg_refresh, REG_INIT_STATE},
      {REGISTERED_STATE, EVENT_REG_GUI_TRIGGER, ua_reg_restart, REG_INIT_STATE},
      // Cells left to the default handler keep the state.
      {REGISTERED_STATE, EVENT_REG_OK_RESPONSE, ua_reg_default_handler, REGISTERED_STATE},
      {REG_INACTIVE_STATE, EVENT_REG_SERVICE_UNAVAILABLE_RESPONSE, ua_reg_default_handler,
       REG_INACTIVE_STATE},
      {REG_INIT_STATE, EVENT_REG_INVALID_EVENT, ua_reg_default_handler, REG_INIT_STATE},
  };
  for (const auto& c : cells) {
    const RegTransition& got = c.event == EVENT_REG_SERVICE_UNAVAILABLE_RESPONSE
                                   ? t->service_unavailable[c.state]
                                   : t->cells[c.state][c.event];
    EXPECT_EQ(got.handler, c.handler) << c.state << "/" << c.event;
    EXPECT_EQ(got.next_state, c.next) << c.state << "/" << c.event;
  }
  // Unregistration is taken in every state, also those never entered.
  for (int s = 0; s < UA_REG_STATE_COUNT; ++s) {
    EXPECT_EQ(t->cells[s][EVENT_REG_GUI_TRIGGER_UNREGISTRATION].handler, ua_reg_unregister);
    EXPECT_EQ(t->cells[s][EVENT_REG_GUI_TRIGGER_UNREGISTRATION].next_state, REG_INACTIVE_STATE);
  }
}

class RegBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    sip_config_defaults(sip_config_live());
    sip_config_set_local_address("127.0.0.2");
    sip_config_apply_line("", 5060, "Desk", "1003");
    sip_config_set_registrar("127.0.0.1", 5060);
    sip_config_set_local_port(5060);
    sip_config_set_firewall(0);
    line = ua_line(0);
    ASSERT_NE(line, nullptr);
    std::snprintf(line->user, sizeof line->user, "1003");
    line->account_row = 0;
    ASSERT_EQ(ua_reg_table_build(), 0);
    ASSERT_EQ(ua_reg_init(), 0);
    ua_challenge_state_reset(&line->challenge_state);
    ua_cred_bind(line->credentials);
    ua_cred_reset_all();
    msg = std::make_unique<SipMessage>();
  }
  void TearDown() override { ua_cred_bind(nullptr); }

  std::string build_and_print(int expiry, int port = 5060) {
    SipContact contact;
    ua_ood_contact_for_test(&contact);
    if (ua_build_register(msg.get(), "127.0.0.1", port, "cid-1@127.0.0.1", expiry, &contact) != 0)
      return "";
    static char out[32768];
    int n = sip_msg_print_request(out, msg.get(), sizeof out, 0);
    return n > 0 ? std::string(out, size_t(n)) : std::string();
  }
  static void ua_ood_contact_for_test(SipContact* c) {
    sip_contact_init(c);
    std::snprintf(c->uri.user, sizeof c->uri.user, "1003");
    std::snprintf(c->uri.host, sizeof c->uri.host, "127.0.0.2");
  }
  LineRecord* line = nullptr;
  std::unique_ptr<SipMessage> msg;
};

TEST_F(RegBuild, RegisterCarriesIdentityExpiryAndTheNextCSeq) {
  std::string a = build_and_print(60);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.rfind("REGISTER sip:127.0.0.1 SIP/2.0\r\n", 0), 0u) << a;
  EXPECT_NE(a.find("\r\nCSeq: 1 REGISTER\r\n"), std::string::npos) << a;
  EXPECT_NE(a.find("\r\nCall-ID: cid-1@127.0.0.1\r\n"), std::string::npos) << a;
  EXPECT_NE(a.find("\r\nExpires: 60\r\n"), std::string::npos) << a;
  EXPECT_NE(a.find("sip:1003@127.0.0.1"), std::string::npos) << a;  // To and From
  EXPECT_NE(a.find("<sip:1003@127.0.0.2>"), std::string::npos) << a;  // Contact
  EXPECT_EQ(a.find("Authorization"), std::string::npos) << a;
  EXPECT_EQ(line->reg_cseq, 1);
  std::string b = build_and_print(0);
  EXPECT_NE(b.find("\r\nCSeq: 2 REGISTER\r\n"), std::string::npos) << b;
  EXPECT_NE(b.find("\r\nExpires: 0\r\n"), std::string::npos) << b;
  // A registrar on another port is named with it in To and From.
  std::string c = build_and_print(60, 5070);
  EXPECT_NE(c.find("sip:1003@127.0.0.1:5070"), std::string::npos) << c;
}

TEST_F(RegBuild, ChallengedRealmAddsCredentialsWithoutThePassword) {
  UaCommand accounts{};
  accounts.code = 9;
  std::snprintf(accounts.u.accounts.entries[0].user, 80, "1003");
  std::snprintf(accounts.u.accounts.entries[0].password, 25, "very-secret-pw");
  accounts.u.accounts.count = 1;
  ASSERT_EQ(ua_set_accounts(&accounts), 0);
  SipResponse r;
  std::memset(&r, 0, sizeof r);
  r.status_code = 401;
  r.www_auth_count = 1;
  std::snprintf(r.www_auth[0].realm, 64, "duvra.test");
  std::snprintf(r.www_auth[0].nonce, 100, "abc");
  ASSERT_EQ(ua_digest_take_challenges(&r, &line->challenge_state, nullptr, 0), 0);
  std::string a = build_and_print(60);
  EXPECT_NE(a.find("Authorization: Digest username=\"1003\", realm=\"duvra.test\""),
            std::string::npos) << a;
  EXPECT_NE(a.find("nc=00000001"), std::string::npos) << a;
  EXPECT_EQ(a.find("very-secret-pw"), std::string::npos);
  // The build works on a copy of the challenge state: the realm stays held.
  EXPECT_EQ(line->challenge_state.server.empty, 0);
}

TEST_F(RegBuild, NoRegistrarBuildsNothing) {
  sip_config_set_registrar("", 0);
  SipContact contact;
  ua_ood_contact_for_test(&contact);
  EXPECT_EQ(ua_build_register(msg.get(), "127.0.0.1", 5060, "c", 60, &contact), 1);
  EXPECT_EQ(line->reg_cseq, 0);
}

// A handler that fails leaves the line idle and inactive; an event outside the table runs
// nothing; unregistering while never registered sends nothing.
TEST_F(RegBuild, StepAfterFailingHandlerAndOutsideTheTable) {
  auto item = std::make_unique<UaQueueItem>();
  std::memset(item.get(), 0, sizeof *item);
  item->kind = UA_ITEM_COMMAND;
  item->u.command.command.code = 15;
  std::snprintf(item->u.command.command.u.line.registrar_address, 256, "127.0.0.1");
  item->u.command.command.u.line.registrar_port = 5060;
  item->u.command.command.u.line.expiry = 0;  // a TTL of 0 fails the start
  EXPECT_EQ(ua_reg_step(EVENT_REG_GUI_TRIGGER, item.get()), 0);
  EXPECT_EQ(line->reg_state, REG_INACTIVE_STATE);
  EXPECT_EQ(line->busy.load(), UA_LINE_IDLE);
  EXPECT_EQ(line->reg_cseq, 0);  // no REGISTER built

  EXPECT_EQ(ua_reg_step(50, item.get()), 1);
  EXPECT_EQ(ua_reg_step(EVENT_REG_GUI_TRIGGER_UNREGISTRATION, item.get()), 0);
  EXPECT_EQ(line->reg_cseq, 0);
  EXPECT_EQ(line->reg_state, REG_INACTIVE_STATE);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The 200 to a REGISTER: granted expiry, refresh timer, and the registrar's rspauth.

#include "sip/timer.h"
#include "tests/ua/python_reference.h"

namespace {

class RegOk : public RegBuild {
 protected:
  void SetUp() override {
    RegBuild::SetUp();
    ASSERT_EQ(sip_timer_init(), 0);
    sip_timer_enable();
    item = std::make_unique<UaQueueItem>();
    std::memset(item.get(), 0, sizeof *item);
    item->kind = UA_ITEM_MESSAGE;
    item->u.message.kind = SIP_PARSED_RESPONSE;
    ok()->status_code = 200;
    sip_contact_init(&ok()->general.contact[0]);
  }
  void TearDown() override {
    sip_timer_shutdown();
    RegBuild::TearDown();
  }
  SipResponse* ok() { return &item->u.message.msg.response; }
  std::unique_ptr<UaQueueItem> item;
};

TEST_F(RegOk, GrantedExpiryComesFromContactThenExpiresThenTheRequest) {
  struct Case {
    int contact_kind, contact_seconds;
    int header_kind, header_seconds;
    int asked;
    int granted, refresh;
  } cases[] = {
      {0, 0, 1, 3600, 60, 3600, 3590},   // Expires header only
      {1, 10, 1, 3600, 60, 10, 7},       // the Contact's expires wins
      {0, 0, 0, 0, 60, 60, 50},          // neither: what was asked
      {0, 0, 1, 0, 120, 120, 110},       // an Expires of 0 is not taken
      {1, 0, 0, 0, 60, 0, UA_REG_MIN_INTERVAL},  // granted 0: no REGISTER loop
      {2, 0, 1, 300, 60, 300, 290},      // a date in the Contact: the header decides
  };
  for (const auto& c : cases) {
    ok()->general.contact[0].expires.kind = c.contact_kind;
    ok()->general.contact[0].expires.seconds = c.contact_seconds;
    ok()->general.expires.kind = c.header_kind;
    ok()->general.expires.seconds = c.header_seconds;
    line->reg_expires = c.asked;
    ASSERT_EQ(ua_reg_on_ok(item.get()), 0);
    EXPECT_EQ(line->busy.load(), UA_LINE_REGISTERED);
    EXPECT_EQ(line->reg_expires, c.granted) << c.contact_kind << "/" << c.header_seconds;
    EXPECT_EQ(line->reg_timers[0].kind, REG_EXPIRY_TIMER);
    EXPECT_EQ(line->reg_timers[0].free, 0);
    EXPECT_EQ(int(line->reg_timers[0].seconds), c.refresh) << c.contact_kind << "/" << c.header_seconds;
  }
}

// With a realm answered, the 200's rspauth is checked over the REGISTER's request URI; a
// wrong one makes the handler fail (the step then leaves the line idle and inactive) after
// it has tried to unregister.
TEST_F(RegOk, RegistrarRspauthDecidesWhetherTheRegistrationIsTrusted) {
  UaCommand accounts{};
  accounts.code = 9;
  std::snprintf(accounts.u.accounts.entries[0].user, 80, "1003");
  std::snprintf(accounts.u.accounts.entries[0].password, 25, "pw");
  accounts.u.accounts.count = 1;
  ASSERT_EQ(ua_set_accounts(&accounts), 0);
  SipResponse challenge;
  std::memset(&challenge, 0, sizeof challenge);
  challenge.status_code = 401;
  challenge.www_auth_count = 1;
  std::snprintf(challenge.www_auth[0].realm, 64, "reg");
  std::snprintf(challenge.www_auth[0].nonce, 100, "nn");
  ASSERT_EQ(ua_digest_take_challenges(&challenge, &line->challenge_state, nullptr, 0), 0);
  ASSERT_FALSE(build_and_print(60).empty());
  line->register_msg = *msg;  // as ua_send_register stores what it sent
  line->reg_expires = 60;

  auto ref = duvra_test::python_reference(
      {std::string("digest\tmd5\t1003\treg\tpw\tnn\tc0ffee\t00000001\tauth\t\tsip:127.0.0.1\t")});
  ASSERT_EQ(ref.size(), 1u);
  SipAuthInfo& info = ok()->auth_info;
  info.present = 1;
  info.qop = 0;
  info.nonce_count = 1;
  std::snprintf(info.cnonce, sizeof info.cnonce, "c0ffee");
  std::snprintf(info.rspauth, sizeof info.rspauth, "%s", ref[0].c_str());
  EXPECT_EQ(ua_reg_on_ok(item.get()), 0);
  EXPECT_EQ(line->busy.load(), UA_LINE_REGISTERED);

  int cseq_before = line->reg_cseq;
  info.rspauth[5] = info.rspauth[5] == 'a' ? 'b' : 'a';
  EXPECT_EQ(ua_reg_on_ok(item.get()), 1);
  EXPECT_EQ(line->reg_cseq, cseq_before + 1);  // an un-REGISTER was built
  EXPECT_EQ(line->register_msg.general.expires.seconds, 0);
}

}  // namespace
