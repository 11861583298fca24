#pragma once
// What instances of the service that keep their workflows in one PostgreSQL database share
// beyond the stores: live events and the numbers of new ids.
//
//   join_other_instances(services, app);   // in create_app, once the stores are open
//
// When the engine's workflow store is a PostgreSQL one, this
// - attaches an events::PostgresEventRelay to the event manager, so that a stream on any
//   instance receives the events of the runs on every other, in order and once each;
// - lets the database decide the numbers of new workflow and node ids (IdAllocator's arbiter,
//   storage::claim_id_number), so that two instances never hand out the same id;
// - adds a stop hook to the application that ends the relay and the workflow store's listener
//   when the server stops, so that the state loop, and the process, can end.
// With any other workflow store it does nothing. Throws storage::StorageUnavailable when the
// relay cannot be opened.
namespace ombrel::http {
class Application;
}

namespace ombrel::api {

struct Services;

void join_other_instances(Services& services, http::Application& app);

}  // namespace ombrel::api
