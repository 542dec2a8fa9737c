#pragma once

// The data file exists but cannot be read to its end. Thrown and caught by value.
class DataLoadFailure final
{};
