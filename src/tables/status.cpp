#include "tables/status.h"

#include <cerrno>

namespace tables {
namespace {

// What the record says when the failing layer gave no text of its own.
const char* headline(StatusCode code) {
  switch (code) {
    case StatusCode::kSharingViolation:
      return "Archivo en uso";
    case StatusCode::kAccessDenied:
      return "Acceso denegado";
    case StatusCode::kNotFound:
      return "Error de apertura";
    case StatusCode::kIoError:
      return "Error de entrada/salida";
    case StatusCode::kCorrupt:
      return "Archivo da\xF1"
             "ado";
    case StatusCode::kLockRequired:
      return "Se requiere bloqueo";
    case StatusCode::kInvalidArgument:
      return "Argumento no v\xE1lido";
    case StatusCode::kLocked:
      return "Registro bloqueado por otro proceso";
    case StatusCode::kOk:
      break;
  }
  return "Error interno";
}

// Codes of the program's home system that the record names by meaning.
constexpr int kDosFileNotFound = 2;
constexpr int kDosAccessDenied = 5;

// The record carries the code that the same failure has on the program's home system, so the
// "(DOS Error n)" part reads the same there and here.
struct DosCode {
  int err;
  int dos;
};
constexpr DosCode kDosCodes[] = {
    {ENOENT, kDosFileNotFound},
    {ENOTDIR, 3},
    {EACCES, kDosAccessDenied},
    {EPERM, kDosAccessDenied},
    {EROFS, 19},
    {EEXIST, 80},
    {ENOSPC, 112},
    {EIO, 1117},
};

// The home system's code for `err`; `otherwise` for a code without one.
int dosCode(int err, int otherwise) {
  for (const DosCode& code : kDosCodes)
    if (code.err == err) return code.dos;
  return otherwise;
}

// One spelling for the file names of every error text: the program's own, with '\'. A name that a
// folder listing gave keeps a literal '\' as NUL (tables::listedPath); it reads as '\' too.
std::string programSpelling(const std::string& file) {
  if (!file.empty() && file.front() == '/') return file;
  std::string name = file;
  for (char& c : name)
    if (c == '/' || c == '\0') c = '\\';
  return name;
}

}  // namespace

std::string osErrorText(int err) {
  switch (err) {
    case ENOENT:
      return "el archivo o la carpeta no existe";
    case ENOTDIR:
      return "la carpeta no existe";
    case EISDIR:
      return "es una carpeta";
    case EACCES:
    case EPERM:
      return "acceso denegado";
    case EEXIST:
      return "el archivo ya existe";
    case ENOSPC:
    case EDQUOT:
      return "disco lleno";
    case EFBIG:
      return "el archivo es demasiado grande";
    case EROFS:
      return "disco protegido contra escritura";
    case EIO:
      return "fallo del dispositivo";
    case EBUSY:
    case ETXTBSY:
      return "el archivo est\xE1 en uso";
    case ENAMETOOLONG:
      return "el nombre es demasiado largo";
    case ELOOP:  // the engine opens what must not be a link without following one
      return "es un enlace";
    case EMFILE:
    case ENFILE:
      return "demasiados archivos abiertos";
    case ENOMEM:
      return "memoria insuficiente";
    case EXDEV:
      return "no se puede mover a otro disco";
    case ECONNREFUSED:
      return "el servicio no responde";
    case ETIMEDOUT:
      return "se agot\xF3 el tiempo de espera";
    default:
      return {};
  }
}

std::string Status::toString() const {
  if (isOk()) return "ok";
  std::string text = message_;
  if (!file_.empty()) text += ": " + file_;
  if (offset_) text += " at offset " + std::to_string(*offset_);
  if (osError_ != 0) text += " (errno " + std::to_string(osError_) + ")";
  return text;
}

rt::ErrorRecord toErrorRecord(const Status& status, const std::string& operation, bool canDefault) {
  rt::ErrorRecord record;
  record.subsystem = "DBFCDX";
  // The file name and the operating-system code have fields of their own; the offset has none,
  // so it ends the description.
  record.description = status.message().empty() ? headline(status.code()) : status.message();
  if (status.offset())
    record.description += " en la posici\xF3n " + std::to_string(*status.offset());
  record.fileName = programSpelling(status.file());
  record.operation = operation;
  record.canDefault = canDefault;
  switch (status.code()) {
    case StatusCode::kSharingViolation:
      record.kind = rt::ErrorKind::kOpenFailure;
      record.osCode = rt::kSharingViolation;
      record.subcode = 1001;
      break;
    case StatusCode::kNotFound:
      record.kind = rt::ErrorKind::kOpenFailure;
      // A missing folder has a code of its own; a link where a file must be is none.
      record.osCode = dosCode(status.osError(), kDosFileNotFound);
      record.subcode = 1001;
      break;
    case StatusCode::kAccessDenied:
      // Never quiet: only a file that another process holds is a sharing violation.
      record.kind = rt::ErrorKind::kOpenFailure;
      record.osCode = kDosAccessDenied;
      record.subcode = 1001;
      break;
    case StatusCode::kLocked:
      record.kind = rt::ErrorKind::kAppendLock;
      record.subcode = 1024;
      break;
    case StatusCode::kCorrupt:
      record.subcode = 1012;
      break;
    case StatusCode::kLockRequired:
      record.subcode = 1022;
      break;
    case StatusCode::kIoError:
      record.subcode = 1011;
      record.osCode = dosCode(status.osError(), status.osError());
      break;
    default:
      record.subcode = 1020;
      break;
  }
  return record;
}

}  // namespace tables
