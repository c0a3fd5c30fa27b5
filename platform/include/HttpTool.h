// The host's HTTP client. A URL that starts with "/" is sent to the web service on this device.
#pragma once
#include <string>

class HttpTool {
public:
    // Sends an HTTP GET; returns 0 when a response arrived, non-zero on failure (logged, never retried).
    int Get(const std::string& url, const std::string& second);
};
