#include "internal/store/errors.h"

namespace zarn::store {

const Error ErrNotFound("not found");

}  // namespace zarn::store
