# Read by ctest after the test programs' lists: labels each test by its
# kind, so that `ctest -L KIND` runs one kind (`ctest --print-labels` lists
# them). A test's label is its program's; a test needing root, or strace,
# gdb, tmux or script to drive it, is labelled so as well.

# program | its tests' label
set(kinds_of_programs
  "unit_tests|unit"
  "program_tests|program"
  "library_tests|library"
  "shared_board_tests|program"
  "show_tests|program"
  "view_tests|window"
  "manual_tests|window")

# label | tests, as regular expressions of their names
set(root_tests
  "^RootPaths\\."
  "^PortBinding\\.KelvoLeavesTheBoardAsTheRunThroughPortIoDoes$"
  "^BoardFile\\.AReadOnlyStateFileIsLookedAtButNotDrawnOn$"
  "^BoardSafety\\.(ASnapshotReplacesOnlyWhatItsUserMayWriteAndKeepsItsOwner|WithoutProcFilesAreStillWrittenWhole|AFullDiskIsAClearRefusalThatLeavesNothingBehind|AFallbackFolderThatIsNotTheUsersOwnIsRefused|AReadOnlyBoardIsNotReset)$"
  "^Library\\.ALinkOfAnotherUserInAStickyFolderOpenToAllIsNotFollowed$"
  "^ReaderBound\\.AReaderAsksNothingOfABoardItsModeKeepsItFromWriting$")
set(tools_tests
  "^BoardSafety\\.(AResetOrACreationEndedAtAnyCallLeavesAWholeBoardAndNothingElse|WhatAWriterKilledAtItsRenameLeavesTheNextRemoves|EveryWriterRemovesWhatItsFilesWritersLeftAndNothingElse|TheFolderIsSyncedOnceANewFileHasItsName|AFailedReadOfTheBoardSaysTheSystemsError)$"
  "^Moments\\.SignalsAtSpreadMomentsAlwaysEndTheRunWithTheBoardWhole$"
  "^KilledRun\\."
  "^LibraryTraces\\.ATraceThatCannotBeWrittenRefusesTheAccessOrIsDropped$"
  "^LibraryState\\.AHostKilledWhileItRestoresLeavesTheBoardBeforeOrAfter$"
  "^Show\\.(FollowsAPacedDrawInTmuxUntilQ|AWatcherInTheBackgroundOfItsTerminalIsNotStopped|AutoDrawsWhatTheTerminalAndTheMultiplexerTake|EveryCellOfADarkBoardCarriesItsOwnBackground|ADumbTerminalShowsTheWheelApartFromTheBlackAroundIt)$"
  "^TraceEnds\\.(AKilledRunLeavesWholeSequencesAndATraceAtMostOneAhead|ASlowReadersTraceHoldsWhatTheBoardTook)$"
  "^TraceRuns\\.AKilledRunsTraceHoldsWhatItsBoardHolds$"
  "^Traces\\.ReplayAndCompareShowTheirProgressOnATerminalOnly$"
  "^BoardSafety\\.ABoardCutShortAsItIsOpenedEndsTheRunWithAMessage$"
  "^DosEnds\\.LumarcaAccessNsPacesTheProgramsAccesses$")
set(dos_tests
  "^Dos"
  "^Pictures/DosRuns\\.")
set(extra_labels root tools dos)

foreach(entry IN LISTS kinds_of_programs)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 program)
  list(GET fields 1 kind)
  foreach(test IN LISTS ${program}_TESTS)
    set(labels ${kind})
    foreach(label IN LISTS extra_labels)
      foreach(pattern IN LISTS ${label}_tests)
        if(test MATCHES "${pattern}")
          list(APPEND labels ${label})
          break()
        endif()
      endforeach()
    endforeach()
    set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
  endforeach()
endforeach()
