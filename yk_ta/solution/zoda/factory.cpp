/*
 * Decides what may act now: unlisted codes always, listed ones in factory mode.
 */
#include "yk_ta/solution/zoda/factory.h"

#include "trusty/settings.h"

bool yk_factory_mode() { return trusty::settings().factory_mode; }

const yk_factory_item_t* yk_factory_find(yk_factory_kind kind, uint32_t code) {
  for (const yk_factory_item_t& item : YK_FACTORY_GATED) {
    // Kinds number separately, so switch offset 280 never matches a command 280.
    if (item.kind == kind && item.code == code) return &item;
  }
  return nullptr;
}

bool yk_factory_allows(yk_factory_kind kind, uint32_t code) {
  return yk_factory_find(kind, code) == nullptr || yk_factory_mode();
}
