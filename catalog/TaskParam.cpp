// The task parameter table and the per-point DI collector.

#include "catalog/CDataSetManager.h"

#include <algorithm>

// operator[] creates the task entry if it is missing; any DA and DI lists already recorded are
// kept.
void DefinedTaskParam::SetTaskValid(std::uint32_t task, int valid, int mode) {
    TaskParamDAI& entry = (*this)[task];
    entry.m_iValid = valid;
    entry.m_iStructMode = mode;
}

// Appends without checking for duplicates, and creates the task entry when it is missing.
void DefinedTaskParam::AddDA(std::uint32_t task, std::uint32_t point) {
    (*this)[task].m_vecDA.push_back(point);
}

void DefinedTaskParam::AddDI(std::uint32_t task, std::uint32_t di) {
    (*this)[task].m_vecDI.push_back(di);
}

// Empties both lists but keeps the valid and mode values; an unknown task is left uncreated.
void DefinedTaskParam::Clear(std::uint32_t task) {
    TaskParamDAI* entry = GetTaskDAIParam(task);
    if (!entry) return;
    entry->m_vecDA.clear();
    entry->m_vecDI.clear();
}

TaskParamDAI* DefinedTaskParam::GetTaskDAIParam(std::uint32_t task) {
    const auto it = find(task);
    return it == end() ? nullptr : &it->second;
}

std::vector<std::uint32_t>* DefinedTaskParam::GetDAVector(std::uint32_t task) {
    TaskParamDAI* entry = GetTaskDAIParam(task);
    return entry ? &entry->m_vecDA : nullptr;
}

std::vector<std::uint32_t>* DefinedTaskParam::GetDIVector(std::uint32_t task) {
    TaskParamDAI* entry = GetTaskDAIParam(task);
    return entry ? &entry->m_vecDI : nullptr;
}

// Both the valid flag and the structure mode must be nonzero.
int DefinedTaskParam::TaskIsValid(std::uint32_t task) const {
    const auto it = find(task);
    return it != end() && it->second.m_iValid != 0 && it->second.m_iStructMode != 0 ? 1 : 0;
}

// The results are as follows. An unknown task gives 1. A valid task with mode 0 gives 0. A valid
// task with a nonzero mode gives 1 only while a DA or DI list is empty. A task that is not valid
// gives 0 when its mode is nonzero and 1 otherwise.
int DefinedTaskParam::NeedToCallTaskParam(std::uint32_t task) const {
    const auto it = find(task);
    if (it == end()) return 1;
    const TaskParamDAI& entry = it->second;
    if (entry.m_iValid != 0) {
        // Self-describing reports need no layout; task-defined ones need both lists.
        if (entry.m_iStructMode == 0) return 0;
        return entry.m_vecDA.empty() || entry.m_vecDI.empty() ? 1 : 0;
    }
    return entry.m_iStructMode != 0 ? 0 : 1;
}

// Appends even when the value is already under the key; Find scans linearly, so repeats only cost
// time.
void MapDADI::Add(std::uint32_t key, std::uint32_t value) {
    (*this)[key].push_back(value);
}

int MapDADI::Find(std::uint32_t key, std::uint32_t value) const {
    const auto it = find(key);
    if (it == end()) return 0;
    return std::find(it->second.begin(), it->second.end(), value) != it->second.end() ? 1 : 0;
}
