#pragma once
// The parameter of a normal task as a terminal answers it to a parameter read (AFN 0x0A) of the
// task's DI, E0000301 to E00003FE, and what the workbench records of it in the catalogue's task
// parameter table, so that the task's task-defined reports can be laid out later.
//
// Layout of the data of one such unit (numbers low byte first, times BCD):
//
//   offset   width  field
//   0        1      task valid: 01 valid; any other value: not valid (the fields still follow)
//   1        5      report base time: mm hh DD MM YY (the "time5" layout)
//   6        1      report period, in report period units
//   7        1      report period unit: 0 minute, 1 hour, 2 day, 3 month
//   8        1      data-structure mode: 00 self-describing, any other value task-defined
//   9        5      sample base time, as the report base time
//   14       1      sample period, in sample period units
//   15       1      sample period unit, as the report period unit
//   16       1      extraction ratio: every n-th sample is reported
//   17       2      execution count (0: no limit)
//   19       1      number of DAs, n
//   20       2n     the DAs, each DA1 (point mask) and DA2 (group); one DA may name up to eight points
//   20+2n    1      number of DIs, m
//   21+2n    4m     the DIs
//
// A task-defined record carries one block per measuring point the DAs name, in DA order and within
// a DA in rising point order, each block holding the values of every DI in DI order.
//
// The table is keyed by task number (DI - E0000300, 1 to 254), not by the DI: the frame
// interpreter looks a task's parameter up by that number when it lays out task data, so the
// workbench must file it under the same key or task-defined data would never find its layout.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Bytes.h"

class DefinedTaskParam;

namespace TaskParamLayout {

constexpr std::uint32_t kDiFirstTask = 0xE0000301u;
constexpr std::uint32_t kDiLastTask = 0xE00003FEu;
constexpr std::uint32_t kDiTaskBase = 0xE0000300u;
/// Bytes of the fixed fields before the DA count.
constexpr std::size_t kFixedLen = 19;

/// One normal task's parameter as laid out above.
struct STaskParam {
    std::uint8_t valid = 0;
    bstring reportBase;  // 5 bytes as sent
    std::uint8_t reportPeriod = 0;
    std::uint8_t reportUnit = 0;
    std::uint8_t mode = 0;
    bstring sampleBase;  // 5 bytes as sent
    std::uint8_t samplePeriod = 0;
    std::uint8_t sampleUnit = 0;
    std::uint8_t ratio = 0;
    std::uint16_t execCount = 0;
    std::vector<std::uint16_t> das;  // as sent: DA1 the low byte
    std::vector<std::uint32_t> dis;
};

/// The task number of a normal task's DI (1 to 254); 0 for any other DI.
std::uint32_t TaskNumber(std::uint32_t di);

/// The measuring point numbers a DA names, rising: 00 00 is point 0 (the terminal), FF FF (all
/// points) stands as the single number 0xFFFF, a mask bit i of group g is point (g - 1) x 8 + i + 1;
/// a DA with a zero mask or a zero group and a mask names none.
std::vector<std::uint32_t> PointNumbers(std::uint16_t da);

/// Reads a parameter from the front of `data`; answers the bytes it takes, 0 when the data ends
/// before its DI list does (`out` is then unspecified).
std::size_t Read(const bstring& data, STaskParam& out);

/// Records the parameter of the unit with DI `di` and data `data` in `table`, as the workbench
/// does for each unit of a parameter answer: Clear(task); then, only when the valid byte is 01 and
/// the whole parameter is there, SetTaskValid(task, 1, mode), AddDA for every point number of its
/// DAs and AddDI for every DI. Answers the bytes the parameter takes (so that a walk can go on with
/// the next unit), 0 when `di` is no normal task or the data is cut short (nothing but the Clear
/// then happened).
std::size_t FillDefinedTaskParam(std::uint32_t di, const bstring& data, DefinedTaskParam& table);

}  // namespace TaskParamLayout
