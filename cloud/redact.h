// The cloud back ends' name for the log redaction, which lives in diag/.
#pragma once

#include "diag/redact.h"

namespace qv_cloud {

using qv_diag::IsSensitiveQueryKey;
using qv_diag::RedactUrlForLog;

}  // namespace qv_cloud
