// The build's fixed update values, set by the build system.
#include "app/update/update_service.h"

#ifndef CORVADEL_UPDATE_URL
#error "CORVADEL_UPDATE_URL must be defined by the build"
#endif
#ifndef CORVADEL_UPDATE_TRUSTED_PREFIX
#error "CORVADEL_UPDATE_TRUSTED_PREFIX must be defined by the build"
#endif
#ifndef CORVADEL_UPDATE_PUBLIC_KEY
#error "CORVADEL_UPDATE_PUBLIC_KEY must be defined by the build"
#endif

namespace corvadel::update {

UpdateEndpoints UpdateEndpoints::fromBuild() {
  return UpdateEndpoints{CORVADEL_UPDATE_URL, CORVADEL_UPDATE_PUBLIC_KEY,
                         CORVADEL_UPDATE_TRUSTED_PREFIX};
}

}  // namespace corvadel::update
