/* cloud family. */
#ifndef QVUTIL_CLOUD_H
#define QVUTIL_CLOUD_H

#include "qvutil/types.h"

#endif
