// Dialing-location rewrites and the translation's tone and pulse markers.
#include <gtest/gtest.h>

#include <string>

#include "os/net/telephony.h"
#include "os/kernel/text.h"
#include "platform/dialing.h"

namespace {

// Runs one number through the in-place rewrite. The buffer has to be a full QX_DIAL_NUMBER field,
// because the call is given no size and may lengthen the text. If an address translator is set,
// the result is the translated number, not just the rewritten one.
std::u16string Format(const std::u16string& number, int country) {
  char16_t buf[QX_DIAL_NUMBER];
  os::WStrCopy(buf, QX_DIAL_NUMBER, number);
  qxDialNumberFormat(nullptr, buf, country);
  return buf;
}

TEST(Dialing, RewritesWithoutTranslation) {
  // A number that already has +1 keeps it: the country 9 is ignored and only the brackets are
  // added. "+1234" ends in a space because nothing follows the three digits. "(425)555" stays as
  // it is, as it lacks the space after the bracket.
  const struct {
    std::u16string in;
    int country;
    std::u16string out;
  } cases[] = {
      {u"(425) 555-0100", 1, u"+1 (425) 555-0100"},
      {u"(425) 555-0100", 44, u"+44 (425) 555-0100"},
      {u"+14255550100", 9, u"+1 (425) 5550100"},
      {u"+1 425 5550100", 1, u"+1 425 5550100"},
      {u"+1234", 1, u"+1 (234) "},
      {u"+12", 1, u"+12"},        // too short for the rule: never read past its end
      {u"+", 1, u"+"},
      {u"(42", 1, u"(42"},
      {u"(425)555", 1, u"(425)555"},
      {u"5550100", 1, u"5550100"},
      {u"", 1, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.in, c.country), c.out) << os::Narrow(c.in);
}

TEST(Dialing, RewriteNeverGrowsPastTheField) {
  // 258 characters would become 261: the number stays as it was.
  const std::u16string near_full = u"(425) " + std::u16string(252, u'5');
  // The prefix "+1 " needs 3 more characters than 6 + 252. The number is left whole, not cut, as a
  // cut one would dial elsewhere.
  EXPECT_EQ(Format(near_full, 1), near_full);
  // 256 characters become 259, the most the field holds.
  const std::u16string fits = u"(425) " + std::u16string(250, u'5');
  EXPECT_EQ(Format(fits, 1), u"+1 (425) " + std::u16string(250, u'5'));
}

bool ToneTranslator(const char16_t* number, char16_t* out, size_t capacity) {
  const std::u16string n(number);
  // Fails without writing to the output, so the caller must keep its own number.
  if (n == u"fail") return false;
  os::WStrCopy(out, capacity, u"T" + n);
  return true;
}

// Ignores its input, so the fixed result proves that the translation ran.
bool PulseTranslator(const char16_t*, char16_t* out, size_t capacity) {
  os::WStrCopy(out, capacity, u"P0114255550100");
  return true;
}

TEST(Dialing, TranslationDropsTheMarker) {
  os::SetAddressTranslator(&ToneTranslator);
  char16_t buf[QX_DIAL_NUMBER] = u"95550100";
  qxDialNumberTranslate(nullptr, buf);
  EXPECT_EQ(std::u16string(buf), u"95550100");
  os::WStrCopy(buf, QX_DIAL_NUMBER, u"fail");
  qxDialNumberTranslate(nullptr, buf);
  EXPECT_EQ(std::u16string(buf), u"fail");
  os::SetAddressTranslator(&PulseTranslator);
  EXPECT_EQ(Format(u"(425) 555-0100", 1), u"0114255550100");
  // The translator is shared by the whole process; left set, it would change the results of the
  // tests that expect none.
  os::SetAddressTranslator(nullptr);
  qxDialLocGet(nullptr, nullptr);  // no dialog here; must simply return
}

}  // namespace
