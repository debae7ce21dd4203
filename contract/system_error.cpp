/*
 * Maps an errno value to the operator's Portuguese phrase through a switch. Related values share a
 * phrase: EACCES with EPERM, EMFILE with ENFILE, and EBUSY with ETXTBSY. Any other value falls
 * back to the message from strerror_r, wrapped as "falha do sistema (…)".
 */
#include "contract/system_error.h"

#include <cerrno>
#include <cstring>

namespace velmora::contract {

std::string systemErrorText(int error) {
  switch (error) {
    case ENOENT:
      return "arquivo ou pasta não encontrado";
    case ENOTDIR:
      return "parte do caminho não é uma pasta";
    case EISDIR:
      return "o caminho é uma pasta";
    case EACCES:
    case EPERM:
      return "sem permissão de acesso";
    case EROFS:
      return "disco ou pasta somente leitura";
    case ENOSPC:
      return "disco cheio";
    case EDQUOT:
      return "cota de disco esgotada";
    case EEXIST:
      return "já existe um arquivo com esse nome";
    case EIO:
      return "erro de leitura ou gravação no disco";
    case ENAMETOOLONG:
      return "nome de arquivo longo demais";
    case ELOOP:
      return "o caminho é um link simbólico";
    case EMFILE:
    case ENFILE:
      return "arquivos abertos demais";
    case EBUSY:
    case ETXTBSY:
      return "arquivo em uso";
    case EXDEV:
      return "origem e destino em discos diferentes";
    case EFBIG:
      return "arquivo grande demais";
    default: {
      char buffer[256];
      // The GNU strerror_r gives its text, in the buffer or its own.
      const char* text = strerror_r(error, buffer, sizeof buffer);
      // Whatever the system text is, the result starts with this Portuguese prefix and ends with
      // ')'.
      return std::string("falha do sistema (") + text + ")";
    }
  }
}

}  // namespace velmora::contract
