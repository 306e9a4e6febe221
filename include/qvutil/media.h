/* media family. */
#ifndef QVUTIL_MEDIA_H
#define QVUTIL_MEDIA_H

#include "qvutil/types.h"

#endif
