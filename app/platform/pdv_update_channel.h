#pragma once
// The update channel of this build: the official update server's host and the channel's
// Ed25519 public key, both settings of the build (VELMORA_UPDATE_HOST, VELMORA_UPDATE_KEY),
// empty unless the build names them.
#include <string>

namespace velmora {

struct PdvUpdateChannel {
  std::string host;       // the official update server's host name
  std::string publicKey;  // base64 of the 32-byte Ed25519 key
  // The channel this build was made with (empty values unless the build names them).
  static PdvUpdateChannel fromBuild();
};

}  // namespace velmora
