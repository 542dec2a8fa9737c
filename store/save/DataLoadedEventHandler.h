#pragma once

// A component that acts on the loaded data. DataLoaded comes once the data file's items and
// connections exist (and their events have fired); NoData comes after DataLoaded when there was no
// data to load. Listeners are never deleted through this interface.
class DataLoadedEventHandler
{
public:
    virtual void DataLoaded() {}
    virtual void NoData() {}

protected:
    DataLoadedEventHandler() = default;
    ~DataLoadedEventHandler() = default;
    DataLoadedEventHandler(const DataLoadedEventHandler&) = default;
    DataLoadedEventHandler& operator=(const DataLoadedEventHandler&) = default;
};
