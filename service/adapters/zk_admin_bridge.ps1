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
$script:Connected = $false
$script:KeypadLocked = $false
$script:Budget = [System.Diagnostics.Stopwatch]::StartNew()
# The terminal manager allows 120 s; stop a little earlier to release the keypad and answer.
$script:BudgetMs = 117000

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
  $failed = New-Object System.Collections.ArrayList
  foreach ($id in $ids) {
    if ($script:Budget.ElapsedMilliseconds -ge $script:BudgetMs) { [void]$failed.Add($id); continue }
    # A user counts as deleted only when the terminal accepted a deletion of it.
    if (Remove-TerminalUser $id) { $deleted++ } else { [void]$failed.Add($id) }
  }
  $logsCleared = $false
  try { $logsCleared = [bool]$script:zk.ClearGLog($MachineNo) } catch { $logsCleared = $false }
  try { [void]$script:zk.RefreshData($MachineNo) } catch {}
  try { [void]$script:zk.EnableDevice($MachineNo, $true) } catch {}
  $script:KeypadLocked = $false
  OutJ @{ ok = ($failed.Count -eq 0); deleted_users = $deleted; failed = @($failed); logs_cleared = $logsCleared }
} catch {
  OutJ @{ ok = $false; error = $_.Exception.Message } 2
} finally {
  Close-Terminal
}
