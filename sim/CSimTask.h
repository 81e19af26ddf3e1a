#pragma once
// The normal tasks a simulated terminal keeps (DIs E0000301 to E00003FE): which measuring points
// and data identifiers each collects, whether its reports describe themselves or follow the task's
// definition, and the task parameter the terminal answers to a parameter read and takes from a
// parameter write.
//
// Task parameter, as the terminal lays it out (numbers low byte first, times BCD):
//   valid 1 (01 valid, 00 not) | report base time 5 (mm hh DD MM YY) | report period 1 | its unit 1 |
//   data-structure mode 1 (00 self-describing, 01 task-defined) | sample base time 5 | sample
//   period 1 | its unit 1 | extraction ratio 1 | execution count 2 (0: no limit) |
//   DA count n 1 | n DAs of 2 bytes | DI count m 1 | m DIs of 4 bytes
// Period units: 0 minute, 1 hour, 2 day, 3 month. Points of one group that follow each other in
// rising order share one DA (its DA1 mask), as terminals send them.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/DateTime.h"

struct SSimTask {
    enum Unit : std::uint8_t { Minute = 0, Hour = 1, Day = 2, Month = 3 };

    int number = 0;                  // 1 to 254: DI E0000300 + number
    bool taskDefined = false;        // reports carry values only, laid out by the DAs and DIs below
    std::vector<std::uint16_t> das;  // as sent; see PointsToDas
    std::vector<std::uint32_t> dis;
    std::uint8_t samplePeriod = 15;
    std::uint8_t sampleUnit = Minute;
    std::uint8_t reportPeriod = 1;
    std::uint8_t reportUnit = Hour;
    std::uint8_t ratio = 1;
    std::uint16_t execCount = 0;

    std::uint32_t Di() const { return 0xE0000300u + static_cast<std::uint32_t>(number); }
    /// The single-point DAs of the points the task's DAs name, in the order its reports use.
    std::vector<std::uint16_t> PointDas() const;
    /// The sample period in seconds; 0 for months (which are not of one length).
    std::int64_t PeriodSeconds() const;

    /// The parameter answered to a read (the base times are midnight of `baseDay`).
    bstring EncodeParam(const CDateTime& baseDay) const;
    /// The parameter of an undefined task: valid 00, every field 0, no DAs, no DIs.
    static bstring EncodeInvalidParam();
    /// Reads a written parameter at `offset`: the bytes it takes (0 when it ends early) and whether
    /// it is valid. Base times are not kept.
    static std::size_t DecodeParam(const bstring& bytes, std::size_t offset, SSimTask& out, bool& valid);

    /// DAs for point numbers (0 the terminal, 1 to 2040): a point joins the previous DA when it lies
    /// in the same group above the points already there. False for a number out of range.
    static bool PointsToDas(const std::vector<int>& points, std::vector<std::uint16_t>& das);

    /// The tasks a terminal starts with: 1 self-describing (terminal clock of point 0), 2
    /// task-defined (clock and heartbeat period of point 0), 3 task-defined (address and protocol
    /// of points 1 and 2), each sampled every 15 minutes and reported every hour.
    static std::vector<SSimTask> Defaults();

    /// Reads N:MODE:POINTS:DIS[:PERIOD] (see the --task help): MODE self or defined, POINTS
    /// decimal point numbers and ranges (1,3-5), DIS hexadecimal, PERIOD like 15min, 1h, 1d, 1mon.
    /// False with the reason in `error`.
    static bool Parse(const std::string& text, SSimTask& out, std::string& error);
};

/// `tasks` with `task` added, or put in place of the task of the same number.
void PutTask(std::vector<SSimTask>& tasks, const SSimTask& task);
