#pragma once

// The data file could not be written; the previous one is untouched. Thrown and caught by value.
class DataSaveFailure final
{};
