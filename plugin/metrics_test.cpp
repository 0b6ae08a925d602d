#include "plugin/metrics_endpoint.h"
#include "plugin/metrics_text.h"

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

TEST(MetricsSettings, Placeholder)
{
    EXPECT_EQ(MetricsSettings::parse("", "").port, 0);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
