/* file family. */
#ifndef QVUTIL_FILE_H
#define QVUTIL_FILE_H

#include "qvutil/types.h"

#endif
