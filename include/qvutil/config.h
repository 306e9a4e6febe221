/* config family. */
#ifndef QVUTIL_CONFIG_H
#define QVUTIL_CONFIG_H

#include "qvutil/types.h"

#endif
