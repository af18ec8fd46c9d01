#include "ua/links.h"

#include "ua/core.h"
#include "ua/digest.h"

namespace {

int set_accounts(const UaCommand* command) { return ua_set_accounts(command); }

}  // namespace

void ua_links_install() {
  UaModuleLinks links = *ua_links();
  links.cred_bind = ua_cred_bind;
  links.set_accounts = set_accounts;
  ua_set_links(&links);
}
