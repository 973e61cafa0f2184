/*
 * Runs the download and erase sequences that the tests share, using the fixture's target and the
 * global link. Calibration words are saved before anything is written and restored afterwards.
 * Both sequences end by switching programming voltage off.
 */
#include "pic16fixture.h"

#include "library/link/command_set.h"

namespace pic16test {

void Pic16Sim::DownloadSequence(const qel::ProgressCallback& callback, bool erase) {
    target->ApplyReservedMask();
    if (target->Record().DebugInfoKey() != 0) target->DisableDebug();
    target->KeepCalibrationBits();
    target->SaveCalibration();
    target->Download(callback, 1, 1, erase);
    target->RestoreCalibration();
    target->ProgramConfig();
    qel::ProgrammingVoltageOff(qel::QelLink());
}

void Pic16Sim::EraseSequence(int kind) {
    target->SaveCalibration();
    // For chips with bandgap bits, the configuration is read before the erase so that
    // RestoreCalibrationBits can put those bits back afterwards.
    const bool bandgap = qel::TFPIC16::HasBandgapBits(target->ChipName());
    if (bandgap) target->ReadConfig();
    target->BeginProgramRead(0);
    auto& link = qel::QelLink();
    if (kind == 0) qel::EraseProgramUnlessKept(link, false);
    if (kind == 1) qel::EraseEEPROMUnlessKept(link, false);
    if (kind == 2) {
        qel::EraseTarget(link, 2);
        qel::EraseProgramUnlessKept(link, false);
        qel::EraseEEPROMUnlessKept(link, false);
    }
    target->RestoreCalibration();
    if (bandgap) target->RestoreCalibrationBits();
    qel::ProgrammingVoltageOff(link);
}

} // namespace pic16test
