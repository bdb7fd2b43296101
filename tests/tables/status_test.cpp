#include "tables/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "runtime/errorlog.h"

namespace tables {
namespace {

TEST(Status, SharingViolationBecomesAQuietableOpenFailure) {
  Status s = Status::error(StatusCode::kSharingViolation, "open refused", "BASES\\DIARIO.DBF");
  rt::ErrorRecord r = toErrorRecord(s, "USE", /*canDefault=*/true);
  EXPECT_EQ(r.kind, rt::ErrorKind::kOpenFailure);
  EXPECT_EQ(r.osCode, rt::kSharingViolation);
  EXPECT_TRUE(rt::isQuiet(r));
  EXPECT_EQ(r.fileName, "BASES\\DIARIO.DBF");
}

// An open or a creation refused by permissions is an open error that names the file and says
// "DOS Error 5", whatever the errno; it is never quiet, even where a sharing violation would be.
TEST(Status, AccessDeniedIsAnOpenErrorWithCode5NeverQuiet) {
  for (int err : {EACCES, EPERM, EROFS}) {
    SCOPED_TRACE(err);
    Status s = Status::error(StatusCode::kAccessDenied, "Error de apertura (acceso denegado)",
                             "Bases/DIARIO.DBF", err);
    rt::ErrorRecord r = toErrorRecord(s, "USE", /*canDefault=*/true);
    EXPECT_EQ(r.kind, rt::ErrorKind::kOpenFailure);
    EXPECT_EQ(r.osCode, 5);
    EXPECT_FALSE(rt::isQuiet(r));
    EXPECT_EQ(
        rt::errorText(r),
        "Error DBFCDX/1001  Error de apertura (acceso denegado): Bases\\DIARIO.DBF (DOS Error "
        "5)");
  }
}

// The record's "(DOS Error n)" is the code the same cause has on the program's home system; a
// file not found is 2 whatever led to it but a missing folder, and a cause without a home code
// keeps its own number.
TEST(Status, TheRecordCarriesTheHomeSystemsCodeOfTheCause) {
  struct Case {
    StatusCode code;
    int err;
    int osCode;
  };
  const Case cases[] = {
      {StatusCode::kNotFound, ENOENT, 2},   {StatusCode::kNotFound, ENOTDIR, 3},
      {StatusCode::kNotFound, ELOOP, 2},    {StatusCode::kNotFound, 0, 2},
      {StatusCode::kIoError, ENOENT, 2},    {StatusCode::kIoError, ENOTDIR, 3},
      {StatusCode::kIoError, EACCES, 5},    {StatusCode::kIoError, EPERM, 5},
      {StatusCode::kIoError, EROFS, 19},    {StatusCode::kIoError, EEXIST, 80},
      {StatusCode::kIoError, ENOSPC, 112},  {StatusCode::kIoError, EIO, 1117},
      {StatusCode::kIoError, EXDEV, EXDEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.code) << " errno " << c.err);
    const Status s = Status::error(c.code, "x", "Bases/DIARIO.DBF", c.err);
    EXPECT_EQ(toErrorRecord(s, "USE").osCode, c.osCode);
  }
}

// Error texts spell file names one way, as the program writes its paths, whichever separator the
// layer that failed used; a path outside the working folder stays as it is.
TEST(Status, FileNamesAreSpelledAsTheProgramWritesThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"Bases/DIARIO.DBF", "Bases\\DIARIO.DBF"},
      {"BASES\\DIARIO.DBF", "BASES\\DIARIO.DBF"},
      {"Ayuda/Ayuda.fpt", "Ayuda\\Ayuda.fpt"},
      {"/tmp/x/Bases/DIARIO.DBF", "/tmp/x/Bases/DIARIO.DBF"},
  };
  for (const auto& [file, shown] : cases) {
    SCOPED_TRACE(file);
    EXPECT_EQ(toErrorRecord(Status::error(StatusCode::kCorrupt, "x", file), "USE").fileName, shown);
  }
}

// Every system error a message of the program gives as its cause reads in the user's words; a
// code without words of its own gives none, and the message then stands on its number.
TEST(Status, SystemErrorsReadInTheUsersWords) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "el archivo o la carpeta no existe"},
      {EACCES, "acceso denegado"},
      {EPERM, "acceso denegado"},
      {ENOSPC, "disco lleno"},
      {EDQUOT, "disco lleno"},
      {EROFS, "disco protegido contra escritura"},
      {EISDIR, "es una carpeta"},
      {EBUSY, "el archivo est\xE1 en uso"},
      {ENAMETOOLONG, "el nombre es demasiado largo"},
      {EIO, "fallo del dispositivo"},
      {0, ""},
      {EDOM, ""},
  };
  for (const auto& [err, text] : cases) {
    SCOPED_TRACE(err);
    EXPECT_EQ(osErrorText(err), text);
  }
}

}  // namespace
}  // namespace tables
