import { Navigate, Route, Routes } from 'react-router';
import WelcomePage from '../features/welcome/WelcomePage.jsx';
import ExitDialog from '../features/exit/ExitDialog.jsx';
import DashboardPage from './pages/DashboardPage.jsx';
import AddAccountPage from './pages/AddAccountPage.jsx';
import UpdateAccountPage from '../features/accounts/UpdateAccountPage.jsx';
import BackupHistoryPage from '../features/history/BackupHistoryPage.jsx';

export default function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<WelcomePage />} />
      <Route path="/dashboard" element={<DashboardPage />} />
      <Route path="/add-account" element={<AddAccountPage />} />
      <Route path="/backup" element={<BackupHistoryPage />} />
      <Route path="/update-account" element={<UpdateAccountPage />} />
      <Route path="/exit-dialog" element={<ExitDialog />} />
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
