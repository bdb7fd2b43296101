// The engine's names of its operations, as runtime error records and the program's error box
// show them ("DBSEEK", ...). The table, the work areas and the facades all take them from here.
#pragma once

namespace tables::op {

inline constexpr char kUse[] = "USE";
inline constexpr char kDbCreate[] = "DBCREATE";
inline constexpr char kSetIndex[] = "SET INDEX";
inline constexpr char kIndexOn[] = "INDEX ON";
inline constexpr char kSetOrder[] = "SET ORDER";
inline constexpr char kGoTop[] = "DBGOTOP";
inline constexpr char kGoBottom[] = "DBGOBOTTOM";
inline constexpr char kSkip[] = "DBSKIP";
inline constexpr char kGoTo[] = "DBGOTO";
inline constexpr char kSeek[] = "DBSEEK";
inline constexpr char kEof[] = "EOF";
inline constexpr char kBof[] = "BOF";
inline constexpr char kFound[] = "FOUND";
inline constexpr char kRecNo[] = "RECNO";
inline constexpr char kRecCount[] = "RECCOUNT";
inline constexpr char kDeleted[] = "DELETED";
inline constexpr char kIndexOrd[] = "INDEXORD";
inline constexpr char kKeyCount[] = "ORDKEYCOUNT";
inline constexpr char kKeyNo[] = "ORDKEYNO";
inline constexpr char kFieldGet[] = "FIELDGET";
inline constexpr char kFieldPut[] = "FIELDPUT";
inline constexpr char kAppend[] = "DBAPPEND";
inline constexpr char kLockRecord[] = "DBRLOCK";
inline constexpr char kUnlock[] = "DBUNLOCK";
inline constexpr char kDeleteMark[] = "DBDELETE";
inline constexpr char kCommit[] = "DBCOMMIT";
inline constexpr char kCloseArea[] = "DBCLOSEAREA";
inline constexpr char kSelect[] = "DBSELECTAREA";

}  // namespace tables::op
