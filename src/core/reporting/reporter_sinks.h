#pragma once

// The error reporter as the plain functions other parts take: breadcrumbs recorded with Qt's
// variant maps (handed on as JSON objects) and errors captured with a context text.

#include "core/errors/exception.h"

#include <QtCore/QVariantMap>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>

namespace app::reporting {

class ErrorReporterService;

// The map as a JSON object (nested maps and lists kept; values JSON cannot hold become null).
nlohmann::ordered_json breadcrumbDataJson(const QVariantMap& data);

using VariantBreadcrumbSink = std::function<void(const QString& message, const QVariantMap& data)>;
// Leaves each breadcrumb with `reporter` while it lives; held weakly, so a sink kept by a longer
// lived part never keeps the reporter.
VariantBreadcrumbSink breadcrumbSinkOf(std::weak_ptr<ErrorReporterService> reporter);

using ContextCapture = std::function<void(const core::ExceptionPtr& error, const QString& context)>;
// Reports the error with the context text (in the background; never fails the caller).
ContextCapture contextCaptureOf(std::weak_ptr<ErrorReporterService> reporter);

}  // namespace app::reporting
