// Route set, remote target and next hop of a dialog, from Record-Route lists and Contacts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sip/config.h"
#include "sip/records.h"
#include "sip/strings.h"
#include "ua/records.h"
#include "ua/senders_dialog.h"

namespace {

// Turns short tables of Hop literals into Record-Route arrays and checks what the ua_ functions
// make of them. Each test pairs such an array with a peer Contact and starts from a zeroed
// CallRecord, which the build and target calls fill before a refresh or a next-hop lookup reads
// it. Results are compared by host, in order, because loose and strict routing place the same
// addresses differently. The next-hop tests also depend on the process-wide SIP configuration,
// which their fixture sets back after each case.
struct Hop {
  const char* host;
  int port;
  bool lr;
  const char* maddr;
};

// Taking the array by reference keeps its size, so sizeof clears every slot. Slots past the given
// hops keep an empty host, which marks the end of the list, and hops beyond SIP_MAX_RECORD_ROUTE
// are dropped.
void fill_routes(SipRoute (&list)[SIP_MAX_RECORD_ROUTE], const std::vector<Hop>& hops) {
  std::memset(list, 0, sizeof list);
  // Must follow the memset, which would otherwise wipe what sip_uri_init sets.
  for (auto& r : list) sip_uri_init(&r.uri);
  for (size_t i = 0; i < hops.size() && i < SIP_MAX_RECORD_ROUTE; ++i) {
    sip_copy_field(list[i].uri.host, hops[i].host);
    list[i].uri.port = hops[i].port;
    list[i].loose_route = hops[i].lr ? 1 : 0;
    sip_copy_field(list[i].uri.maddr, hops[i].maddr);
  }
}

// Port 0 stands for no explicit port; the next-hop cases expect it to come out as 5060.
SipContact contact_of(const char* user, const char* host, int port) {
  SipContact c;
  std::memset(&c, 0, sizeof c);
  sip_contact_init(&c);
  sip_copy_field(c.uri.user, user);
  sip_copy_field(c.uri.host, host);
  c.uri.port = port;
  sip_copy_field(c.display_name, "Peer");
  return c;
}

struct RouteCase {
  const char* name;
  std::vector<Hop> record_route;
  std::vector<std::string> routes;  // hosts of the built set, in order
  int loose;
  const char* target_host;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class RouteSet : public ::testing::TestWithParam<RouteCase> {
 protected:
  void SetUp() override { call_ = std::make_unique<CallRecord>(); std::memset(call_.get(), 0, sizeof(CallRecord)); }
  std::unique_ptr<CallRecord> call_;
};

TEST_P(RouteSet, BuildsSetAndTargetFromRecordRoute) {
  const RouteCase& c = GetParam();
  SipRoute rr[SIP_MAX_RECORD_ROUTE];
  fill_routes(rr, c.record_route);
  SipContact peer = contact_of("bob", "127.0.0.3", 5062);
  ASSERT_EQ(ua_target_from_record_route(rr, &peer, &call_->remote_target), 0);
  ASSERT_EQ(ua_route_set_build(rr, &peer, call_.get()), 0);
  // Asserted rather than expected, so a wrong count stops the test before the loop indexes
  // route_set.
  ASSERT_EQ(call_->route_count, static_cast<int>(c.routes.size()));
  for (size_t i = 0; i < c.routes.size(); ++i) {
    // The std::string on the right makes this compare text; two char pointers would be compared by
    // address.
    EXPECT_EQ(call_->route_set[i].uri.host, c.routes[i]) << i;
  }
  // With no routes the loose flag has nothing to describe, so the "none" case leaves it unchecked.
  if (!c.routes.empty()) {
    EXPECT_EQ(call_->route_loose, c.loose);
  }
  EXPECT_STREQ(call_->remote_target.host, c.target_host);
}

const RouteCase kRoutes[] = {
    {"none", {}, {}, 0, "127.0.0.3"},
    {"loose", {{"127.0.0.10", 0, true, ""}, {"127.0.0.11", 5070, true, ""}},
     {"127.0.0.10", "127.0.0.11"}, 1, "127.0.0.3"},
    // Strict routing: entry 1 becomes the target, the peer's Contact closes the set.
    {"strict_three", {{"127.0.0.10", 0, false, ""}, {"127.0.0.11", 0, false, ""}, {"127.0.0.12", 0, false, ""}},
     {"127.0.0.11", "127.0.0.12", "127.0.0.3"}, 0, "127.0.0.10"},
    {"gap_ends_list", {{"127.0.0.10", 0, true, ""}, {"", 0, true, ""}, {"127.0.0.12", 0, true, ""}},
     {"127.0.0.10"}, 1, "127.0.0.3"},
    {"six_loose", {{"10.0.0.1", 0, true, ""}, {"10.0.0.2", 0, true, ""}, {"10.0.0.3", 0, true, ""},
                   {"10.0.0.4", 0, true, ""}, {"10.0.0.5", 0, true, ""}, {"10.0.0.6", 0, true, ""}},
     {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"}, 1, "127.0.0.3"},
    // Six strict entries: five after the first plus the Contact still fit the six routes.
    {"six_strict", {{"10.0.0.1", 0, false, ""}, {"10.0.0.2", 0, false, ""}, {"10.0.0.3", 0, false, ""},
                    {"10.0.0.4", 0, false, ""}, {"10.0.0.5", 0, false, ""}, {"10.0.0.6", 0, false, ""}},
     {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "127.0.0.3"}, 0, "10.0.0.1"},
};

// GoogleTest needs these names to be unique and made of letters, digits and underscores, so new
// rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Lists, RouteSet, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike the build from a request's list, an empty entry here is skipped: 10, empty, 12 becomes
// 12, 10.
TEST(RouteSetFromResponse, ReversesWithoutGaps) {
  SipRoute rr[SIP_MAX_RECORD_ROUTE];
  fill_routes(rr, {{"127.0.0.10", 0, true, ""}, {"", 0, false, ""}, {"127.0.0.12", 0, true, ""}});
  SipRoute out[SIP_MAX_ROUTE];
  std::memset(out, 0x5a, sizeof out);  // left-overs must not survive
  ASSERT_EQ(ua_route_set_from_response(rr, out), 0);
  EXPECT_STREQ(out[0].uri.host, "127.0.0.12");
  EXPECT_STREQ(out[1].uri.host, "127.0.0.10");
  for (int i = 2; i < SIP_MAX_ROUTE; ++i) EXPECT_STREQ(out[i].uri.host, "") << i;
}

TEST(RouteSetRefresh, StrictSetFollowsTheNewContactLooseTargetDoes) {
  auto call = std::make_unique<CallRecord>();
  std::memset(call.get(), 0, sizeof(CallRecord));
  SipRoute rr[SIP_MAX_RECORD_ROUTE];
  fill_routes(rr, {{"127.0.0.10", 0, false, ""}, {"127.0.0.11", 0, false, ""}});
  SipContact old_contact = contact_of("bob", "127.0.0.3", 0);
  ua_route_set_build(rr, &old_contact, call.get());
  ua_target_from_record_route(rr, &old_contact, &call->remote_target);
  SipContact moved = contact_of("bob", "127.0.0.30", 0);
  ua_route_set_refresh(&moved, call.get());
  ua_target_refresh(call.get(), &moved, &call->remote_target);
  EXPECT_STREQ(call->route_set[call->route_count - 1].uri.host, "127.0.0.30");
  EXPECT_STREQ(call->remote_target.host, "127.0.0.10");  // strict: the target stays

  // The same record is reused on purpose: if the rebuild kept the strict set, route_set[0] would
  // still be 127.0.0.11.
  fill_routes(rr, {{"127.0.0.10", 0, true, ""}});
  ua_route_set_build(rr, &old_contact, call.get());
  ua_target_from_record_route(rr, &old_contact, &call->remote_target);
  ua_route_set_refresh(&moved, call.get());
  ua_target_refresh(call.get(), &moved, &call->remote_target);
  EXPECT_STREQ(call->route_set[0].uri.host, "127.0.0.10");
  EXPECT_STREQ(call->remote_target.host, "127.0.0.30");
}

struct HopCase {
  const char* name;
  const char* proxy;
  int proxy_port;
  std::vector<Hop> record_route;
  const char* host;
  int port;
};

void PrintTo(const HopCase& c, std::ostream* os) { *os << c.name; }

class NextHop : public ::testing::TestWithParam<HopCase> {
 protected:
  // The configuration outlives a test, so a proxy left set would redirect the cases that expect
  // none.
  void TearDown() override { sip_config_apply_line("", 5060, "1003", "1003"); }
};

TEST_P(NextHop, ProxyThenLooseRouteThenTarget) {
  const HopCase& c = GetParam();
  sip_config_apply_line(c.proxy, c.proxy_port, "1003", "1003");
  auto call = std::make_unique<CallRecord>();
  std::memset(call.get(), 0, sizeof(CallRecord));
  SipRoute rr[SIP_MAX_RECORD_ROUTE];
  fill_routes(rr, c.record_route);
  SipContact peer = contact_of("bob", "127.0.0.3", 0);
  ua_route_set_build(rr, &peer, call.get());
  ua_target_from_record_route(rr, &peer, &call->remote_target);
  SipUri hop;
  sip_uri_init(&hop);
  // A leftover user shows that ua_next_hop clears the field instead of only writing host and port.
  sip_copy_field(hop.user, "stale");
  ASSERT_EQ(ua_next_hop(call.get(), &hop), 0);
  EXPECT_STREQ(hop.host, c.host);
  EXPECT_EQ(hop.port, c.port);
  EXPECT_STREQ(hop.user, "");
}

const HopCase kHops[] = {
    {"proxy_overrides_routes", "127.0.0.1", 5070, {{"127.0.0.10", 0, true, ""}}, "127.0.0.1", 5070},
    {"first_loose_route", "", 5060, {{"127.0.0.10", 5080, true, ""}}, "127.0.0.10", 5080},
    {"loose_route_maddr", "", 5060, {{"127.0.0.10", 0, true, "127.0.0.20"}}, "127.0.0.20", 5060},
    {"strict_goes_to_target", "", 5060, {{"127.0.0.10", 0, false, ""}, {"127.0.0.11", 0, false, ""}}, "127.0.0.10", 5060},
    {"no_routes_contact", "", 5060, {}, "127.0.0.3", 5060},
};

INSTANTIATE_TEST_SUITE_P(Hops, NextHop, ::testing::ValuesIn(kHops),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
