#pragma once
// The threads of the core in one ordered table that start-up and shutdown
// both read: each row names the component, its place in Core's start order
// and in its stop order (0: Core does not start or stop it; its owner does),
// and how to start and stop it. New threads of other areas add a row here.
#include <vector>

struct CoreComponent {
    const char* name;
    int startStep; // 1-based position in Core's start-up; 0: started by its owner
    int stopStep;  // 1-based position in Core::Destroy; 0: stopped by its owner
    const char* owner; // who starts and stops it when Core does not
    void (*start)();
    void (*stop)();
};

// Every row, in table order.
const std::vector<CoreComponent>& coreComponents();
// Rows with a start step, in start order; rows with a stop step, in stop order.
std::vector<const CoreComponent*> coreStartOrder();
std::vector<const CoreComponent*> coreStopOrder();
// Starts / stops the rows Core owns, in their order.
void startCoreComponents();
void stopCoreComponents();
