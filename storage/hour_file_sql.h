#pragma once
// The SQL of an hourly message file: the schema every reader of the storage relies on, and the
// writer's row and counter statements. Shared with the writer benchmark so that its bare-SQLite
// baseline measures exactly the schema the writer builds.

#include <string_view>

namespace strg {

inline constexpr std::string_view kSyslogsDdl =
    "CREATE TABLE Syslogs (Tm INTEGER PRIMARY KEY,Sev INTEGER,Fac INTEGER,Orig INTEGER,Frm "
    "TEXT,Msg TEXT);";
inline constexpr std::string_view kStatsDdl =
    "CREATE TABLE Stats (N INTEGER PRIMARY KEY, Count INTEGER DEFAULT 0);";
// Created in this order, after both tables.
inline constexpr std::string_view kSyslogsIndexDdl[] = {
    "CREATE INDEX ByOrig ON Syslogs (Orig);",
    "CREATE INDEX BySev ON Syslogs (Sev);",
    "CREATE INDEX ByOrigBySev ON Syslogs (Orig,Sev);",
};
inline constexpr std::string_view kSyslogsInsertSql =
    "INSERT INTO Syslogs (Tm,Sev,Fac,Orig,Frm,Msg) VALUES (?1,?2,?3,?4,?5,?6);";
inline constexpr std::string_view kStatsCounterSql =
    "INSERT INTO Stats(N,Count) VALUES(?1,?2) ON CONFLICT(N) DO UPDATE SET Count=Count+?2;";

}  // namespace strg
