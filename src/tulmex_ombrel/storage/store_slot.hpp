#pragma once
// The process-wide slot of one store kind: empty at start, filled on the first get by the kind's
// maker (which reads the kind's storage-type variable), emptied by reset, replaced by set.
//
//   StoreSlot<UIStoreStorage>& slot = ui_store_storage_slot();
//   std::shared_ptr<UIStoreStorage> store = slot.get();   // the same store until reset or set
//
// Plain (not asynchronous) and without a lock: called on the event loop's thread only. A
// holder of the store that a get returned keeps it across a later reset or set.
#include <memory>
#include <utility>

namespace ombrel::storage {

template <class Store>
class StoreSlot {
  public:
    using Maker = std::shared_ptr<Store> (*)();

    explicit StoreSlot(Maker make) : make_(make) {}
    StoreSlot(const StoreSlot&) = delete;
    StoreSlot& operator=(const StoreSlot&) = delete;

    std::shared_ptr<Store> get() {
        if (!instance_) instance_ = make_();
        return instance_;
    }
    // The next get makes a fresh, empty store.
    void reset() { instance_.reset(); }
    void set(std::shared_ptr<Store> store) { instance_ = std::move(store); }

  private:
    Maker make_;
    std::shared_ptr<Store> instance_;
};

}  // namespace ombrel::storage
