// The contacts store read from vCard text: the telephone types of vCard 2.1, 3.0 and 4.0
// in their slots, folded lines, escapes, groups, and hostile input kept within bounds.
#include "os/shell/pim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

os::PimContactRecord Only(const std::string& vcard) {
  EXPECT_EQ(os::PimStoreLoad(vcard), 1);
  os::PimContactRecord r;
  EXPECT_TRUE(os::PimStoreGet(1, &r));
  return r;
}

TEST(PimStore, TelephoneTypesOfEachVersionFillTheirSlots) {
  struct Case {
    const char* lines;
    os::PimField field;
    const char16_t* value;
  } cases[] = {
      {"TEL;WORK;VOICE:100\r\n", os::PIM_BUSINESS_TEL, u"100"},                       // 2.1
      {"TEL;CELL:101\r\n", os::PIM_MOBILE_TEL, u"101"},
      {"TEL;TYPE=work,voice:102\r\n", os::PIM_BUSINESS_TEL, u"102"},                  // 3.0
      {"TEL;TYPE=HOME;TYPE=VOICE:103\r\n", os::PIM_HOME_TEL, u"103"},
      {"TEL;VALUE=uri;TYPE=\"cell,voice\":tel:+1-555-0104\r\n", os::PIM_MOBILE_TEL, u"+1-555-0104"},  // 4.0
      {"TEL;TYPE=pager:105\r\n", os::PIM_PAGER, u"105"},
      {"TEL;TYPE=car:106\r\n", os::PIM_CAR_TEL, u"106"},
      {"TEL;TYPE=X-RADIO:107\r\n", os::PIM_RADIO_TEL, u"107"},
      {"TEL:108\r\n", os::PIM_HOME_TEL, u"108"},
      {"TEL;TYPE=WORK:1\r\nTEL;TYPE=WORK:109\r\n", os::PIM_BUSINESS2_TEL, u"109"},
      {"TEL;TYPE=HOME:1\r\nTEL;TYPE=HOME:110\r\n", os::PIM_HOME2_TEL, u"110"},
      {"item1.TEL;TYPE=CELL:111\r\n", os::PIM_MOBILE_TEL, u"111"},
      {"TEL;TYPE=CELL:11\r\n 2\r\n", os::PIM_MOBILE_TEL, u"112"},  // folded
      {"N:Doe\\, Jr.;Jane;;;\r\n", os::PIM_LAST_NAME, u"Doe, Jr."},
      {"N:Doe;Jane;;;\r\n", os::PIM_FIRST_NAME, u"Jane"},
      {"ORG:Acme\\; Sons;Sales\r\n", os::PIM_COMPANY_NAME, u"Acme; Sons"},
      {"N:A\\nB;;;;\r\n", os::PIM_LAST_NAME, u"A B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const os::PimContactRecord r = Only(std::string("BEGIN:VCARD\r\nVERSION:3.0\r\n") + c.lines + "END:VCARD\r\n");
    EXPECT_EQ(r.field[c.field], c.value);
  }
  // A fax line is not a number to call.
  const os::PimContactRecord fax = Only("BEGIN:VCARD\nTEL;TYPE=WORK,FAX:1\nEND:VCARD\n");
  for (const auto& f : fax.field) EXPECT_TRUE(f.empty());
  os::PimStoreClose();
}

TEST(PimStore, HostileInputStaysWithinItsBounds) {
  // Lines outside a card, unterminated cards, lines without a colon and control characters.
  std::string text = "TEL:1\r\nBEGIN:VCARD\r\nnonsense\r\nN:\x01" "Evil\x1b[2J;X;;;\r\nTEL;TYPE=CELL:" +
                     std::string(1000, '9') + "\r\nEND:VCARD\r\nBEGIN:VCARD\r\nTEL:2\r\n";
  ASSERT_EQ(os::PimStoreLoad(text), 1);
  os::PimContactRecord r;
  ASSERT_TRUE(os::PimStoreGet(1, &r));
  EXPECT_EQ(r.field[os::PIM_LAST_NAME], u" Evil [2J");
  EXPECT_EQ(r.field[os::PIM_MOBILE_TEL].size(), os::kPimMaxText);
  EXPECT_FALSE(os::PimStoreGet(0, &r));
  EXPECT_FALSE(os::PimStoreGet(2, &r));
  // The number of contacts is capped.
  std::string many;
  for (size_t i = 0; i < os::kPimMaxContacts + 5; ++i) many += "BEGIN:VCARD\nTEL:1\nEND:VCARD\n";
  EXPECT_EQ(os::PimStoreLoad(many), static_cast<int>(os::kPimMaxContacts));
  // A missing file empties the store, and the object model then cannot be created.
  EXPECT_EQ(os::PimStoreOpen("/nonexistent/contacts.vcf"), -1);
  EXPECT_EQ(os::PimStoreCount(), 0u);
  os::PimApplication* app = nullptr;
  EXPECT_EQ(os::PimCreateApplication(&app), os::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(app, nullptr);
}

}  // namespace
