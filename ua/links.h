// Fills the core's table of module entry points (UaModuleLinks, ua/core.h) with this
// library's modules. The program calls it once before ua_core_start.
#pragma once

void ua_links_install();
