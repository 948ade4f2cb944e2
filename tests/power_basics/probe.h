#pragma once

#include "manager_probe.h"
#include "test_support.h"

#include <gtest/gtest.h>

// An unbound manager writes nothing into `scheme`, leaves a record as it is and traces nothing,
// not even the null-GUID restore.
inline void ExpectInertWhileUnbound(PwrManagerTool& manager, ksidle::test::TraceRecorder& traces,
                                    const GUID& scheme) {
    traces.Clear();
    SchemeRecord record;
    record.schemeGuid = scheme;
    const SchemeRecord before = record;
    manager.ApplySettings(record, true);
    EXPECT_EQ(record, before);
    manager.RestoreSettings(record, true);
    manager.RestoreSettings(SchemeRecord{}, true);
    EXPECT_TRUE(traces.Texts().empty());
}
