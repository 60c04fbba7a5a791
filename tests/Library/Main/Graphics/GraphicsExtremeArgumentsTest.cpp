// Every public draw and transfer call with extreme coordinates and sizes on the software
// renderer: each returns cleanly, with 0 or -1, drawing what the coordinates give or nothing.
#include "Kovra.h"
#include "Support/ExtremeArguments.h"
#include "Support/GraphicsTestSupport.h"

#include <gtest/gtest.h>

using namespace Kovra;
using kovra_test::GraphicsTest;

TEST_F(GraphicsTest, PublicCallsTakeExtremeCoordinatesAndSizes) {
    const HANDLE_ID graph = kovra_test::LoadExtremePicture();
    ASSERT_GE(graph, 0);
    ASSERT_NO_FATAL_FAILURE(kovra_test::SweepEveryPublicCall(graph));
    ReleaseGraph(graph);
}
