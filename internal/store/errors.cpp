/*
 * Defines the store's shared not-found error, of kind NotFound.
 */
#include "internal/store/errors.h"

namespace zarn::store {

const Error ErrNotFound("not found", ErrorKind::NotFound);

}  // namespace zarn::store
