/* SPDX-License-Identifier: MIT */
/* For the tests: has the right version but no _InitializePlugin. */
#include "quorvel_plugin.h"

int32_t _GetApiVersion(void)
{
    return QV_PLUGIN_API_VERSION;
}
