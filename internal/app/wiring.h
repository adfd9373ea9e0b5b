#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/api/attachment_handler.h"
#include "internal/api/auth_handler.h"
#include "internal/api/block_device_handler.h"
#include "internal/api/change_feed.h"
#include "internal/api/change_handler.h"
#include "internal/api/console_handler.h"
#include "internal/api/disk_handler.h"
#include "internal/api/event_handler.h"
#include "internal/api/physical_volume_handler.h"
#include "internal/api/resources_handler.h"
#include "internal/api/router.h"
#include "internal/api/storage_pool_handler.h"
#include "internal/api/vm_handler.h"
#include "internal/metrics/metrics.h"
#include "internal/service/attachment_service.h"
#include "internal/service/auth_service.h"
#include "internal/service/block_device_service.h"
#include "internal/service/change_service.h"
#include "internal/service/disk_service.h"
#include "internal/service/event_service.h"
#include "internal/service/physical_volume_service.h"
#include "internal/service/project_service.h"
#include "internal/service/resources_service.h"
#include "internal/service/storage_pool_service.h"
#include "internal/service/vm_service.h"
#include "internal/store/attachment_repo.h"
#include "internal/store/block_device_repo.h"
#include "internal/store/change_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/event_repo.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/project_repo.h"
#include "internal/store/session_repo.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/task_repo.h"
#include "internal/store/user_repo.h"
#include "internal/store/vm_repo.h"

// The long-lived objects of the process, one block per layer, as the process builds them and as
// tests that need the whole API build them too. A new resource family adds its line to each.
// Members are built in declaration order, so each may use the ones above it.
namespace zarn::app {

struct Repositories {
  std::shared_ptr<store::dqlite::DB> db;
  store::VMRepo vms{db};
  store::DiskRepo disks{db};
  store::AttachmentRepo attachments{db};
  store::TaskRepo tasks{db};
  store::UserRepo users{db};
  store::SessionRepo sessions{db};
  store::EventRepo events{db};
  store::StoragePoolRepo storagePools{db};
  store::PhysicalVolumeRepo physicalVolumes{db};
  store::BlockDeviceRepo blockDevices{db};
  store::ChangeRepo changes{db};
  store::ProjectRepo projects{db};
};

struct Services {
  const Repositories& repos;
  // How many VMs, disks and attachments a project may hold.
  service::ProjectLimits limits{};
  service::EventService events{repos.events};
  service::VMService vms{repos.db, repos.vms, repos.tasks, events, limits};
  service::DiskService disks{repos.db, repos.disks, repos.storagePools, repos.tasks, events, limits};
  service::StoragePoolService storagePools{
      repos.db, repos.storagePools, repos.physicalVolumes, repos.blockDevices, repos.disks, repos.tasks,
      events};
  service::PhysicalVolumeService physicalVolumes{repos.db, repos.physicalVolumes, repos.storagePools,
                                                 repos.tasks};
  service::BlockDeviceService blockDevices{repos.blockDevices};
  service::AttachmentService attachments{
      repos.db, repos.attachments, repos.vms, repos.disks, repos.tasks, events, limits};
  service::ResourcesService resources{repos.vms, service::currentHost()};
  service::AuthService auth{repos.users, repos.sessions};
  service::ChangeService changes{repos.changes};
  service::ProjectService projects{repos.projects};
};

struct Endpoints {
  const Services& services;
  api::ChangeStreamOptions changeStreams{};
  // The web console's files; none unless the process loaded them.
  api::ConsoleHandler console{};
  // The one reader of the change feed for every stream; stopped before the server goes.
  api::ChangeFeed changeFeed{services.changes};
  api::AuthHandler auth{services.auth};
  api::VMHandler vms{services.vms, services.resources, services.projects};
  api::DiskHandler disks{services.disks, services.resources, services.projects};
  api::AttachmentHandler attachments{services.attachments, services.projects};
  api::ResourcesHandler resources{services.resources};
  api::EventHandler events{services.events, services.projects};
  api::StoragePoolHandler storagePools{services.storagePools, services.physicalVolumes};
  api::PhysicalVolumeHandler physicalVolumes{services.physicalVolumes};
  api::BlockDeviceHandler blockDevices{services.blockDevices};
  api::ChangeHandler changes{changeFeed, changeStreams};

  // The router mounts them in this order.
  std::vector<api::Mounter*> all();
};

// The handler the process serves: every group of `endpoints` mounted behind the authentication
// stage, which takes `serviceToken` on the service routes. Every route the process serves is
// registered here or below, never beside it in main, so that the test holding api/openapi.yaml
// to the router sees them all. The router's handlers refer to `endpoints`, which must outlive it.
api::Router newApiRouter(Endpoints& endpoints, const std::string& serviceToken,
                         metrics::Metrics* metrics = nullptr);

}  // namespace zarn::app
