// The task parameter table and the per-point DI collector.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "catalog/CDataSetManager.h"

// Each row runs its steps on a fresh table, then checks whether an entry exists, the validity and
// whether the parameter must still be read. In the rows, TaskIsValid gives 1 only for flag 1 with
// a non-zero mode. Reading is still needed for an unknown task, for a flag-0 entry in mode 0, and
// for a valid non-zero-mode entry without DIs.
TEST(DefinedTaskParam, WhetherTheParameterMustStillBeRead) {
    constexpr std::uint32_t kTask = 5;
    const struct {
        const char* name;
        std::function<void(DefinedTaskParam&)> steps;
        bool present;
        int valid, need;
    } rows[] = {
        {"never seen", [](DefinedTaskParam&) {}, false, 0, 1},
        {"valid, self-describing", [](DefinedTaskParam& t) { t.SetTaskValid(kTask, 1, 0); }, true, 0, 0},
        {"valid, task-defined, no points", [](DefinedTaskParam& t) { t.SetTaskValid(kTask, 1, 1); }, true, 1, 1},
        {"valid, task-defined, points only",
         [](DefinedTaskParam& t) {
             t.SetTaskValid(kTask, 1, 1);
             t.AddDA(kTask, 1);
         },
         true, 1, 1},
        {"valid, task-defined, points and DIs",
         [](DefinedTaskParam& t) {
             t.SetTaskValid(kTask, 1, 1);
             t.AddDA(kTask, 1);
             t.AddDI(kTask, 0xE1000101u);
         },
         true, 1, 0},
        {"AddDI on a new task leaves it unread", [](DefinedTaskParam& t) { t.AddDI(kTask, 0xE1000101u); }, true, 0, 1},
        {"Clear keeps flag and mode",
         [](DefinedTaskParam& t) {
             t.SetTaskValid(kTask, 1, 1);
             t.AddDA(kTask, 1);
             t.AddDI(kTask, 2);
             // Clear empties the point and DI lists but keeps flag 1 and mode 1, so the parameter
             // must be read again.
             t.Clear(kTask);
         },
         true, 1, 1},
        {"not valid but task-defined", [](DefinedTaskParam& t) { t.SetTaskValid(kTask, 0, 2); }, true, 0, 0},
        {"not valid, self-describing", [](DefinedTaskParam& t) { t.SetTaskValid(kTask, 0, 0); }, true, 0, 1},
        {"Clear of an unknown task adds nothing", [](DefinedTaskParam& t) { t.Clear(kTask); }, false, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DefinedTaskParam table;
        row.steps(table);
        EXPECT_EQ(table.GetTaskDAIParam(kTask) != nullptr, row.present);
        EXPECT_EQ(table.GetDAVector(kTask) != nullptr, row.present);
        EXPECT_EQ(table.GetDIVector(kTask) != nullptr, row.present);
        EXPECT_EQ(table.TaskIsValid(kTask), row.valid);
        EXPECT_EQ(table.NeedToCallTaskParam(kTask), row.need);
        // A neighbouring task that no step touched always needs reading, so each row must affect
        // only kTask.
        EXPECT_EQ(table.NeedToCallTaskParam(kTask + 1), 1);
    }
}

// Points and DIs keep the order in which they were added and keep repeats. A second SetTaskValid
// only updates the mode. Copies made by construction or assignment share no lists with the
// original.
TEST(DefinedTaskParam, ListsKeepParameterOrderAndDuplicatesAndCopiesAreIndependent) {
    DefinedTaskParam table;
    table.SetTaskValid(7, 1, 1);
    for (const std::uint32_t point : {3u, 1u, 3u}) table.AddDA(7, point);
    for (const std::uint32_t di : {0xE1000102u, 0xE1000101u}) table.AddDI(7, di);
    table.SetTaskValid(7, 1, 2);  // an existing entry keeps its lists
    EXPECT_EQ(*table.GetDAVector(7), (std::vector<std::uint32_t>{3, 1, 3}));
    EXPECT_EQ(*table.GetDIVector(7), (std::vector<std::uint32_t>{0xE1000102u, 0xE1000101u}));
    EXPECT_EQ(table.GetTaskDAIParam(7)->m_iStructMode, 2);

    DefinedTaskParam copy = table;
    // Clearing the copy must leave the original's three points in place.
    copy.Clear(7);
    EXPECT_EQ(table.GetDAVector(7)->size(), 3u);
    DefinedTaskParam assigned;
    assigned = table;
    // The assigned table compares equal as a whole, lists and flags included.
    EXPECT_EQ(assigned, table);
}

// Add appends under a key without checking for repeats, so adding 1/5 twice stores 5 twice. Find
// gives 1 only when that exact value sits under that key.
TEST(MapDADI, CollectsValuesPerKeyWithoutDuplicateCheck) {
    MapDADI map;
    map.Add(1, 5);
    map.Add(1, 5);
    map.Add(2, 6);
    EXPECT_EQ(map.at(1), (std::vector<std::uint32_t>{5, 5}));
    const struct {
        std::uint32_t key, value;
        int found;
    } rows[] = {{1, 5, 1}, {1, 6, 0}, {2, 5, 0}, {2, 6, 1}, {3, 5, 0}};
    // Rows cover a present pair, a present key with an absent value, a value stored under another
    // key, and the absent key 3.
    for (const auto& row : rows) EXPECT_EQ(map.Find(row.key, row.value), row.found) << row.key << "/" << row.value;

    // Adding 1/7 to the copy leaves the source without it, and assignment then carries 1/7 over.
    MapDADI copy(map);
    copy.Add(1, 7);
    EXPECT_EQ(map.Find(1, 7), 0);
    MapDADI assigned;
    assigned = copy;
    EXPECT_EQ(assigned.Find(1, 7), 1);
}
