#pragma once
// The process-wide UI store: its slot (made on the first get, reading UI_STORE_STORAGE_TYPE) and
// the get, reset and set operations over it.
#include <memory>

#include "tulmex_ombrel/storage/store_slot.hpp"
#include "tulmex_ombrel/storage/ui_store_base.hpp"

namespace ombrel::storage {

StoreSlot<UIStoreStorage>& ui_store_storage_slot();

std::shared_ptr<UIStoreStorage> get_ui_store_storage();
// Empties the slot: the next get makes a fresh, empty store. Holders of the old one keep it.
void reset_ui_store_storage();
void set_ui_store_storage(std::shared_ptr<UIStoreStorage> storage);

}  // namespace ombrel::storage
