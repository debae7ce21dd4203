/*
 * Fills the build's update channel from two compile-time macros, each an empty string when
 * undefined.
 */
#include "app/platform/pdv_update_channel.h"

#ifndef VELMORA_UPDATE_HOST
#define VELMORA_UPDATE_HOST ""
#endif
#ifndef VELMORA_UPDATE_KEY
#define VELMORA_UPDATE_KEY ""
#endif

namespace velmora {

PdvUpdateChannel PdvUpdateChannel::fromBuild() { return {VELMORA_UPDATE_HOST, VELMORA_UPDATE_KEY}; }

}  // namespace velmora
