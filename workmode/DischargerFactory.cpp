// The work mode of a device model. The factory names every mode, so it sits above them all: the modes
// and the base they build on never reference it.
#include "workmode/Discharger.h"

#include "workmode/DischargerBasic.h"
#include "workmode/DischargerCharger.h"
#include "workmode/DischargerDsg.h"
#include "workmode/DischargerDsgChg.h"
#include "workmode/DischargerOnline.h"

// Builds the work mode for a device model number. The number first passes a list of known models,
// and one that is not listed becomes the plain discharge model, so an unexpected number still
// yields a working mode instead of an error or a null. The chosen model then selects the class to
// construct. The caller owns the result. One branch runs per call, so io is moved from only once.
std::unique_ptr<Discharger> Discharger::Create(int model, std::shared_ptr<KRVDeviceIoControl> io,
                                               boost::asio::io_context& ctx,
                                               std::vector<boost::shared_ptr<device>>& devices) {
    int mode_model = DEVICE_MODEL_DSG;
    // A new mode needs both a case here and a branch below. Without the case its number falls back
    // to DEVICE_MODEL_DSG and the branch is never taken.
    switch (model) {
        case DEVICE_MODEL_DSG_CHG:
        case DEVICE_MODEL_CHG:
        case DEVICE_MODEL_KWI:
        case DEVICE_MODEL_ZEPHON:
        case DEVICE_MODEL_KWO:
            mode_model = model;
            break;
        default:
            break;
    }
    if (mode_model == DEVICE_MODEL_DSG)
        return std::unique_ptr<Discharger>(new DischargerDsg(std::move(io), ctx, devices));
    if (mode_model == DEVICE_MODEL_DSG_CHG)
        return std::unique_ptr<Discharger>(new DischargerDsgChg(std::move(io), ctx, devices));
    if (mode_model == DEVICE_MODEL_CHG)
        return std::unique_ptr<Discharger>(new DischargerCharger(std::move(io), ctx, devices));
    if (mode_model == DEVICE_MODEL_ZEPHON)
        return std::unique_ptr<Discharger>(new DischargerZephon(std::move(io), ctx, devices));
    if (mode_model == DEVICE_MODEL_KWI) return std::unique_ptr<Discharger>(new DischargerKWI(std::move(io), ctx, devices));
    if (mode_model == DEVICE_MODEL_KWO) return std::unique_ptr<Discharger>(new DischargerKWO(std::move(io), ctx, devices));
    return std::unique_ptr<Discharger>(new DischargerBasic(std::move(io), ctx, devices, mode_model));
}
