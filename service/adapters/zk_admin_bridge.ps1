# MIVAK admin terminal adapter: the two destructive clears, kept apart from the ordinary
# adapter. Answers one JSON line on standard output.
param(
  [Parameter(Mandatory = $true)][ValidateSet("clear-logs", "clear-all")][string]$Action,
  [Parameter(Mandatory = $true)][string]$Ip,
  [int]$Port = 4370,
  [int]$MachineNo = 1,
  [int]$CommKey = 0
)

$ErrorActionPreference = "Stop"
# The terminal manager hands the communication key over in MIVAK_ZK_COMMKEY, out of sight
# of the other accounts, which can read every command line; -CommKey is for a run by hand.
if (-not [string]::IsNullOrEmpty($env:MIVAK_ZK_COMMKEY)) {
  [int]$parsedKey = 0
  if (-not [int]::TryParse([string]$env:MIVAK_ZK_COMMKEY, [ref]$parsedKey)) {
    [Console]::Error.WriteLine("Cannot convert value to type System.Int32.")
    exit 1
  }
  $CommKey = $parsedKey
}
$script:Connected = $false
$script:KeypadLocked = $false
$script:Budget = [System.Diagnostics.Stopwatch]::StartNew()
# The work stops a reserve before the manager's deadline (120 s unless it names another in
# MIVAK_ZK_DEADLINE_MS; a fixed budget may be set in MIVAK_ZK_BUDGET_MS), so that the keypad
# is released and the answer goes out before the run is killed.
[long]$script:BudgetMs = -1
if (-not ([long]::TryParse([string]$env:MIVAK_ZK_BUDGET_MS, [ref]$script:BudgetMs)) -or $script:BudgetMs -lt 0) {
  [long]$deadline = -1
  if (-not ([long]::TryParse([string]$env:MIVAK_ZK_DEADLINE_MS, [ref]$deadline)) -or $deadline -lt 0) { $deadline = 120000 }
  $script:BudgetMs = $deadline - [Math]::Min(3000, [Math]::Floor($deadline / 2))
}

function Close-Terminal {
  if ($script:KeypadLocked) { try { [void]$script:zk.EnableDevice($MachineNo, $true) } catch {}; $script:KeypadLocked = $false }
  if ($script:Connected) { try { $script:zk.Disconnect() } catch {}; $script:Connected = $false }
}

function OutJ($obj, [int]$code = 0) {
  Write-Output ($obj | ConvertTo-Json -Compress -Depth 8)
  Close-Terminal
  exit $code
}

function GetZK {
  foreach ($progId in @("zkemkeeper.ZKEM.1", "zkemkeeper.ZKEM", "zkemkeeper.CZKEM")) {
    try { return (New-Object -ComObject $progId) } catch {}
  }
  return $null
}

# Deletes one user's enrolment data: all of it at once, else backup number by number.
# True when the terminal accepted any deletion of it.
function Remove-TerminalUser([string]$id) {
  try { if ($script:zk.SSR_DeleteEnrollData($MachineNo, $id, 12)) { return $true } } catch {}
  try { if ($script:zk.DeleteEnrollData($MachineNo, [int]$id, $MachineNo, 12)) { return $true } } catch {}
  $any = $false
  for ($b = 0; $b -le 11; $b++) {
    try { if ($script:zk.SSR_DeleteEnrollData($MachineNo, $id, $b)) { $any = $true } } catch {}
    try { if ($script:zk.DeleteEnrollData($MachineNo, [int]$id, $MachineNo, $b)) { $any = $true } } catch {}
  }
  return $any
}

$script:zk = GetZK
if ($null -eq $script:zk) {
  [Console]::Error.WriteLine("ZKTeco Standalone SDK (zkemkeeper) is not registered.")
  exit 1
}

try {
  if ($CommKey -gt 0) { try { [void]$script:zk.SetCommPassword($CommKey) } catch {} }
  if (-not $script:zk.Connect_Net($Ip, $Port)) { throw "SDK_CONNECT_FAILED" }
  $script:Connected = $true

  if ($Action -eq "clear-logs") {
    $ok = $false
    try { $ok = $script:zk.ClearGLog($MachineNo) } catch { $ok = $false }
    if (-not $ok) { throw "CLEAR_ATTENDANCE_LOG_FAILED" }
    try { [void]$script:zk.RefreshData($MachineNo) } catch {}
    OutJ @{ ok = $true; cleared = "attendance_logs" }
  }

  # clear-all
  $ids = New-Object System.Collections.ArrayList
  try {
    if ($script:zk.ReadAllUserID($MachineNo)) {
      for ($i = 0; $i -lt 30000; $i++) {
        $id = ""; [int]$m = 0; [int]$b = 0; [int]$priv = 0; [bool]$en = $true
        if (-not $script:zk.GetAllUserID($MachineNo, [ref]$id, [ref]$m, [ref]$b, [ref]$priv, [ref]$en)) { break }
        $cid = ([string]$id).Trim()
        if ($cid -match "^[0-9]+$" -and [decimal]$cid -gt 0 -and -not $ids.Contains($cid)) { [void]$ids.Add($cid) }
      }
    }
  } catch {}
  try { [void]$script:zk.EnableDevice($MachineNo, $false) } catch {}
  $script:KeypadLocked = $true
  $deleted = 0
  $spent = $false
  $failed = New-Object System.Collections.ArrayList
  foreach ($id in $ids) {
    # Once the time is spent, the users not reached are reported, not deleted.
    if (-not $spent -and $script:Budget.ElapsedMilliseconds -ge $script:BudgetMs) { $spent = $true }
    if ($spent) { [void]$failed.Add($id); continue }
    # A user counts as deleted only when the terminal accepted a deletion of it.
    if (Remove-TerminalUser $id) { $deleted++ } else { [void]$failed.Add($id) }
  }
  $logsCleared = $false
  # A clear cut short by the time leaves the log: the answer says it is unfinished, and
  # the next clear-all does the rest with the log.
  if (-not $spent) { try { $logsCleared = [bool]$script:zk.ClearGLog($MachineNo) } catch { $logsCleared = $false } }
  try { [void]$script:zk.RefreshData($MachineNo) } catch {}
  try { [void]$script:zk.EnableDevice($MachineNo, $true) } catch {}
  $script:KeypadLocked = $false
  $answer = @{ ok = ($failed.Count -eq 0); deleted_users = $deleted; failed = @($failed); logs_cleared = $logsCleared }
  if ($spent) { $answer.error = "ZK_SDK_TIMEOUT" }
  OutJ $answer
} catch {
  OutJ @{ ok = $false; error = $_.Exception.Message } 2
} finally {
  Close-Terminal
}
