#include "give_back_count.h"

#include "seams.h"

namespace ksidle {

std::wstring GiveBackCountName() {
    return Seams().giveBackCountName != nullptr ? Seams().giveBackCountName : kGiveBackCountName;
}

GiveBackCount::GiveBackCount() : m_name(GiveBackCountName()) {
    m_section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(LONG), m_name.c_str()));
    if (!m_section)
        return;
    m_view.reset(
        MapViewOfFile(m_section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    m_count = static_cast<LONG volatile*>(m_view.get());
}

GiveBackCount::~GiveBackCount() = default;

ULONG GiveBackCount::Read() const {
    return m_count != nullptr ? static_cast<ULONG>(InterlockedCompareExchange(m_count, 0, 0)) : 0;
}

void GiveBackCount::Add() {
    if (m_count != nullptr)
        InterlockedIncrement(m_count);
}

} // namespace ksidle
