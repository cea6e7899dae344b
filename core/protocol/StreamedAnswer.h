#pragma once
// Reads a long answer that the transport kept in a file (ServiceRequest::entries):
// the envelope's own members, then its sealed data in two passes, each
// holding one entry at a time. Only callService calls it.
#include <QString>
#include <QtGlobal>

struct ServiceRequest;
struct ServiceResult;

void readSpilledAnswer(int fd, qint64 size, const QString& requestKey, const ServiceRequest& request,
                       ServiceResult& result);
