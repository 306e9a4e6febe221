/* QVUtil: the one header hosts include. */
#ifndef QVUTIL_H
#define QVUTIL_H

#include "qvutil/cloud.h"
#include "qvutil/config.h"
#include "qvutil/diag.h"
#include "qvutil/file.h"
#include "qvutil/lists.h"
#include "qvutil/media.h"
#include "qvutil/memory.h"
#include "qvutil/os.h"
#include "qvutil/text.h"
#include "qvutil/types.h"

#endif
