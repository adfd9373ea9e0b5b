/*
 * Gathers the endpoint groups into one list and builds the API router behind the authentication
 * stage, which takes the service token and the auth service.
 */
#include "internal/app/wiring.h"

#include "internal/api/auth_middleware.h"
#include "internal/api/new_router.h"

namespace zarn::app {

std::vector<api::Mounter*> Endpoints::all() {
  // The router gets only these groups, so a group left out of this list serves no routes.
  return {&auth,   &vms,          &disks,           &attachments,  &resources,
          &events, &storagePools, &physicalVolumes, &blockDevices, &changes, &console};
}

api::Router newApiRouter(Endpoints& endpoints, const std::string& serviceToken, metrics::Metrics* metrics) {
  return api::NewRouter(api::AuthMiddleware(serviceToken, endpoints.services.auth), endpoints.all(), metrics);
}

}  // namespace zarn::app
