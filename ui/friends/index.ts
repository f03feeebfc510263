// Friends row, friends page and active-now panel of the home view.
export { FriendsRow, type FriendsRowProps } from './FriendsRow';
export { FriendsPage, type FriendsPageProps } from './FriendsPage';
export { ActiveNow, type ActiveNowProps } from './ActiveNow';
